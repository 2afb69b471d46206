// keeps the library non-empty until the first class lands
#include "core/Json.h"
