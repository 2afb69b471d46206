#include "decoder/Geometry.h"
