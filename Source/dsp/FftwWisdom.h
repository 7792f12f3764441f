#pragma once

namespace vostrel
{
/** FFTW wisdom for the convolution's transforms (Resources/fftw-wisdom.txt): measured plans that
    every process takes alike, so that the same input always gives the same output. */
extern const char* const fftwWisdom;
}
