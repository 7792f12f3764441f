// Measures FFTW plans for the transform lengths the partitioned convolutions use (64 ... 2048
// points: real forward and inverse, complex forward and backward, with the flags they plan with)
// and prints them as FFTW wisdom. The plug-in imports this text and plans from it only, so every
// process on every run takes the same plans: measured planning at run time would pick by timing and
// could round differently. Given the wisdom kept so far, its plans stay and only missing ones are
// measured, so renders through the plans already kept do not change.
//   make_fftw_wisdom [KEPT_WISDOM_FILE]
#include <fftw3.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc > 1 && ! fftwf_import_wisdom_from_filename (argv[1]))
    {
        std::fprintf (stderr, "make_fftw_wisdom: cannot read wisdom from %s\n", argv[1]);
        return EXIT_FAILURE;
    }
    for (int n = 64; n <= 2048; n *= 2)
    {
        float* time = fftwf_alloc_real ((size_t) 2 * n);
        fftwf_complex* freq = fftwf_alloc_complex ((size_t) n);
        fftwf_complex* signal = reinterpret_cast<fftwf_complex*> (time);
        const fftwf_plan plans[] = {
            fftwf_plan_dft_r2c_1d (n, time, freq, FFTW_PATIENT | FFTW_DESTROY_INPUT),
            fftwf_plan_dft_c2r_1d (n, freq, time, FFTW_PATIENT),
            fftwf_plan_dft_1d (n, signal, freq, FFTW_FORWARD, FFTW_PATIENT | FFTW_DESTROY_INPUT),
            fftwf_plan_dft_1d (n, freq, signal, FFTW_BACKWARD, FFTW_PATIENT),
        };
        for (fftwf_plan p : plans)
        {
            if (p == nullptr)
                return EXIT_FAILURE;
            fftwf_destroy_plan (p);
        }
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
