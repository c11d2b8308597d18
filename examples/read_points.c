/*
 * Reads all points of a stream and prints a summary: points, frames, bounding box,
 * time span. With --csv FILE it also writes every point as a line of CSV.
 *
 *   read_points URI [--csv FILE] [--batch N] [--pps]
 *
 * URI is a stream file path, "file:PATH", "kelm://host:port/current" or "dovy://address:port".
 */
#include "tervox.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Asks for the text of the last error, so it belongs straight after the call that failed, before
   any other library call. */
static void print_last_error(const char* what)
{
    char text[1024];
    uint32_t length = 0;
    tervox_get_last_error(text, sizeof text, &length);
    fprintf(stderr, "read_points: %s failed: %s\n", what, text);
}

/* Returns 2 for main to pass on, which sets a bad command line apart from a failure at run time,
   1. */
static int usage(void)
{
    fprintf(stderr, "usage: read_points URI [--csv FILE] [--batch N] [--pps]\n");
    return 2;
}

int main(int argc, char** argv)
{
    const char* uri = NULL;
    const char* csv_path = NULL;
    unsigned long batch = 10000;
    int sync_to_pps = 0;
    for (int i = 1; i < argc; ++i) {
        /* An option that lacks its value fails the i + 1 test, falls through to the '-' branch and
           ends in the usage text. */
        if (strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            csv_path = argv[++i];
        } else if (strcmp(argv[i], "--batch") == 0 && i + 1 < argc) {
            char* end = NULL;
            batch = strtoul(argv[++i], &end, 10);
            /* The upper limit keeps the batch within the uint32_t that the read call takes, and
               the largest array at 1.2 GB. */
            if (*end != '\0' || batch == 0 || batch > 100000000ul) return usage();
        } else if (strcmp(argv[i], "--pps") == 0) {
            sync_to_pps = 1;
        } else if (argv[i][0] == '-' || uri != NULL) {
            return usage();
        } else {
            uri = argv[i];
        }
    }
    if (uri == NULL) return usage();

    float* xyz = malloc(sizeof(float) * 3 * batch);
    point_attributes* attributes = malloc(sizeof(point_attributes) * batch);
    uint64_t* times = malloc(sizeof(uint64_t) * batch);
    if (!xyz || !attributes || !times) {
        fprintf(stderr, "read_points: out of memory for a batch of %lu points\n", batch);
        return 1;
    }
    FILE* csv = NULL;
    if (csv_path) {
        csv = fopen(csv_path, "w");
        if (!csv) {
            fprintf(stderr, "read_points: cannot write \"%s\"\n", csv_path);
            return 1;
        }
        fprintf(csv, "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns\n");
    }

    point3dstream_handle stream;
    if (tervox_point3dstream_open(uri, sync_to_pps, &stream) != 0) {
        print_last_error("open");
        return 1;
    }

    unsigned long long points = 0, frames = 0;
    /* Starting from the opposite extremes lets the first point set both bounds. A NaN coordinate
       fails both comparisons and leaves the box alone. */
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    uint64_t first_time = 0, last_time = 0;
    int status = 0;
    for (;;) {
        uint32_t got = 0;
        int32_t end_of_frame = 0;
        if (tervox_point3dstream_read(stream, (uint32_t)batch, xyz, attributes, times, &got, &end_of_frame) != 0) {
            print_last_error("read");
            status = 1;
            /* Leaves the loop but not the program: the stream and the CSV file are still closed
               and the points so far summed up, with exit status 1. */
            break;
        }
        for (uint32_t i = 0; i < got; ++i) {
            for (int k = 0; k < 3; ++k) {
                const double v = xyz[3 * i + k];
                if (v < lo[k]) lo[k] = v;
                if (v > hi[k]) hi[k] = v;
            }
            /* First and last go by stream order; they are not the smallest and largest time. */
            if (points == 0) first_time = times[i];
            last_time = times[i];
            ++points;
            if (csv)
                fprintf(csv, "%.6f,%.6f,%.6f,%g,%g,%d,%u,%g,%llu\n", xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2],
                        attributes[i].amplitude, attributes[i].reflectance, attributes[i].deviation,
                        (unsigned)attributes[i].flags, attributes[i].temperature, (unsigned long long)times[i]);
        }
        /* Counted before the test for the end, so a last read that brings no points can still
           close a frame. */
        frames += (unsigned long long)(end_of_frame != 0);
        /* Only a read without points ends the loop; one that gives fewer than the batch does not. */
        if (got == 0) break;
    }
    tervox_point3dstream_close(stream);
    if (csv) fclose(csv);

    printf("stream:       %s\n", uri);
    printf("points:       %llu\n", points);
    printf("frames:       %llu\n", frames);
    if (points > 0) {
        printf("bounding box: x %.3f .. %.3f m, y %.3f .. %.3f m, z %.3f .. %.3f m\n", lo[0], hi[0], lo[1], hi[1],
               lo[2], hi[2]);
        /* The span is subtracted as integers and converted afterwards, so large time values do not
           cost it precision. */
        printf("time span:    %.6f .. %.6f s (%.6f s)\n", (double)first_time * 1e-9, (double)last_time * 1e-9,
               (double)(last_time - first_time) * 1e-9);
    }
    if (csv_path) printf("points written to %s\n", csv_path);
    free(xyz);
    free(attributes);
    free(times);
    return status;
}
