// Measures FFTW plans for the transform lengths the partitioned convolution uses (64 ... 2048 real
// samples, forward and inverse, with the flags it plans with) and prints them as FFTW wisdom.
// The plug-in imports this text and plans from it only, so every process on every run takes the
// same plans: measured planning at run time would pick by timing and could round differently.
#include <fftw3.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    for (int n = 64; n <= 2048; n *= 2)
    {
        float* time = fftwf_alloc_real ((size_t) n);
        fftwf_complex* freq = fftwf_alloc_complex ((size_t) n / 2 + 1);
        fftwf_plan forward = fftwf_plan_dft_r2c_1d (n, time, freq, FFTW_PATIENT | FFTW_DESTROY_INPUT);
        fftwf_plan inverse = fftwf_plan_dft_c2r_1d (n, freq, time, FFTW_PATIENT);
        if (forward == nullptr || inverse == nullptr)
            return EXIT_FAILURE;
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        fftwf_free (time);
        fftwf_free (freq);
    }
    char* wisdom = fftwf_export_wisdom_to_string();
    if (wisdom == nullptr)
        return EXIT_FAILURE;
    std::fputs (wisdom, stdout);
    std::free (wisdom);
    return EXIT_SUCCESS;
}
