/* Writes pink noise as a 32-bit float WAV file: pink-noise OUT.wav RATE CHANNELS SECONDS [SEED].
   Each channel gets its own noise (Paul Kellet's filter on white noise), about -20 dBFS RMS. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Writes each header field in the machine's own byte order, which a WAV file reads as
   little-endian. */
static void put32 (FILE* f, uint32_t v) { fwrite (&v, 4, 1, f); }
static void put16 (FILE* f, uint16_t v) { fwrite (&v, 2, 1, f); }

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf (stderr, "usage: %s OUT.wav RATE CHANNELS SECONDS [SEED]\n", argv[0]);
        return 2;
    }
    const uint32_t rate = (uint32_t) atoi (argv[2]);
    const int channels = atoi (argv[3]);
    const double seconds = atof (argv[4]);
    /* With no seed argument the generator starts from 1; a seed that strtoull cannot parse gives
       0. */
    uint64_t state = argc > 5 ? strtoull (argv[5], NULL, 10) : 1;
    if (rate < 1000 || channels < 1 || channels > 16 || seconds <= 0.0)
    {
        fprintf (stderr, "bad arguments\n");
        return 2;
    }
    /* Truncated toward zero: 48000 Hz for 1.5 s gives 72000 frames. */
    const uint64_t frames = (uint64_t) (seconds * rate);
    /* The data chunk's size, 4 bytes per sample: 72000 frames of 2 channels give 576000 bytes. */
    const uint32_t bytes = (uint32_t) (frames * (uint64_t) channels * 4u);
    FILE* f = fopen (argv[1], "wb");
    if (f == NULL)
    {
        perror (argv[1]);
        return 1;
    }
    fwrite ("RIFF", 1, 4, f);
    /* Counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data chunk's
       header, then the samples. */
    put32 (f, 36 + bytes);
    fwrite ("WAVEfmt ", 1, 8, f);
    put32 (f, 16);
    put16 (f, 3); /* IEEE float */
    put16 (f, (uint16_t) channels);
    put32 (f, rate);
    put32 (f, rate * (uint32_t) channels * 4u);
    put16 (f, (uint16_t) (channels * 4));
    put16 (f, 32);
    fwrite ("data", 1, 4, f);
    put32 (f, bytes);

    /* One row of filter state per channel; the 16 rows match the channel limit checked above. */
    float b[16][7] = {{0}};
    for (uint64_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
        {
            /* One generator step per sample, interleaved across channels, so each channel draws
               different values. */
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            /* The top 24 bits over 2^24 give [0, 1), mapped to [-1, 1). */
            const float white = (float) ((double) (state >> 40) / (double) (1ull << 24) * 2.0 - 1.0);
            float* k = b[c];
            k[0] = 0.99886f * k[0] + white * 0.0555179f;
            k[1] = 0.99332f * k[1] + white * 0.0750759f;
            k[2] = 0.96900f * k[2] + white * 0.1538520f;
            k[3] = 0.86650f * k[3] + white * 0.3104856f;
            k[4] = 0.55000f * k[4] + white * 0.5329522f;
            k[5] = -0.7616f * k[5] - white * 0.0168980f;
            /* k[6] still holds the previous sample's white term here; it is updated only after the
               sum. */
            const float pink = k[0] + k[1] + k[2] + k[3] + k[4] + k[5] + k[6] + white * 0.5362f;
            k[6] = white * 0.115926f;
            const float y = pink * 0.05f;
            fwrite (&y, 4, 1, f);
        }
    return fclose (f) == 0 ? 0 : 1;
}
