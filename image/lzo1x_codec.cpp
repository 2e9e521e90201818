#include "image/lzo1x_codec.h"
