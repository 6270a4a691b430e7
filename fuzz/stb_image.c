// The image decoder, built from its header for the fuzz tree (the other trees use the system's
// library).
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
