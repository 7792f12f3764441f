/*
 * Searches a ring of recent samples for the hum period: each candidate from longest down to
 * shortest is scored as the mean absolute difference between the newest p samples and those one
 * period earlier, and the lowest score wins. The winner's newest p samples, oldest first, become
 * the template.
 */
#pragma once

#include <cmath>
#include <vector>

/** The period search written the plain way, one candidate and one ring position at a time with the
    positions wrapped per sample, to hold the vectorised search to. */
struct NaiveHumSearch
{
    int period = 0;
    std::vector<float> templ;

    NaiveHumSearch (const float* ring, int ringSize, int writeIndex, int longest, int shortest)
    {
        const auto back = [ringSize] (int p)
        {
            while (p < 0)
                p += ringSize;
            return p;
        };

        int best = 0;
        float bestScore = -1.0f;
        /* The partial sum over p / 12 pairs is divided by the full p, so it can never exceed the
           full score; skipping a candidate whose partial already reaches the best leaves the
           result unchanged. */
        for (int p = longest; p >= shortest; --p)
        {
            int a = back (writeIndex - 1);
            int b = back (a - p);
            float q = 0.0f;
            if (p >= 12)
                for (int n = 0; n < p / 12; ++n)
                {
                    q = q + std::abs (ring[b] - ring[a]);
                    a = a == 0 ? ringSize - 1 : a - 1;
                    b = b == 0 ? ringSize - 1 : b - 1;
                }
            q = q / (float) p;
            if (bestScore != -1.0f && q >= bestScore)
                continue;

            a = back (writeIndex - 1);
            b = back (a - p);
            float f = 0.0f;
            for (int n = 0; n < p; ++n)
            {
                f = f + std::abs (ring[b] - ring[a]);
                a = a == 0 ? ringSize - 1 : a - 1;
                b = b == 0 ? ringSize - 1 : b - 1;
            }
            f = f / (float) p;
            /* -1 means no score yet; strict < keeps the longer period on ties. */
            if (bestScore == -1.0f || f < bestScore)
            {
                best = p;
                bestScore = f;
            }
        }

        period = best;
        /* E.g. ringSize 8, writeIndex 2, best 3: start at back(-2) = 6 and read 6, 7, 0. */
        int s = back (writeIndex - 1 - best);
        for (int k = 0; k < best; ++k)
        {
            templ.push_back (ring[s]);
            s = s == ringSize - 1 ? 0 : s + 1;
        }
    }
};
