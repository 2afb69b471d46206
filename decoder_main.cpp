// The decoder helper the app starts for pictures from outside (see Orvanta/imaging/DecoderProcess.h):
// it serves decodes over the socket the app hands it as descriptor 3.

#include "imaging/DecoderService.h"

int main(int argc, char *argv[])
{
    return runDecoderService(argc, argv);
}
