// The decoder helper the app starts for pictures from outside (see Orvanta/imaging/DecoderProcess.h):
// a fork server, asked over the socket the app hands it as descriptor 3 for one confined child a
// picture. It links the decoder library alone: no toolkit.

#include "decoder/Service.h"

int main(int argc, char *argv[])
{
    return runDecoderService(argc, argv);
}
