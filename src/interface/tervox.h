/*
 * tervox: laser scanner measurement streams as 3D points, through a plain C interface.
 *
 * Every function returns 0 on success and -1 on failure; the text of the most
 * recent failure anywhere in the process is copied out by tervox_get_last_error.
 * That store is shared by all threads: read it right after the failing call, before
 * another call in the process can fail and replace it.
 * The cancel functions always return -1. Close functions accept a null handle.
 * Open functions store a null handle before anything else.
 *
 * A read that fails after it has copied points returns them with success; the next
 * read reports the failure, and the one after it reads on. A recording that ends
 * inside a packet fails one read after its last point, naming the byte where that
 * packet began and where the input ended; the reads after it give 0 points.
 * A side output (demultiplexer, waveform writer) whose file takes no more (a full
 * disk) fails one read with the file's name and the system's reason; the points go
 * on, and the point stream's close returns -1 with that message (the handle is
 * closed all the same).
 *
 * Names: URIs and file names (a stream file, the files of the attach functions)
 * are UTF-8 text on every system, and messages name them so.
 * On Windows a file opens through its wide-character name, whatever the code page;
 * a name that is not UTF-8 fails with "... the name is not UTF-8 text (byte N)".
 * Elsewhere the bytes of a name go to the file system unchanged.
 *
 * Arguments: a null pointer where a pointer is needed (a handle, the slot of an
 * open's handle, got, end_of_frame, job, job_name, the outputs of the version and
 * info functions, job_names or one of its first job_count names) fails the call with
 * "<function>: <argument> is null" and writes no output (but for the 0 that a failed
 * read leaves in a given end_of_frame, and the null handle of an open). Null is allowed
 * where it is documented below: the arrays of a read, the texts of the attach
 * functions, the handle of a close (ignored, 0). tervox_get_last_error fails
 * without a length or with a size but no buffer, and keeps the stored message.
 *
 * Handles: every call checks its handle against the open handles of the process. A
 * handle that has been closed, that no open function returned, or that belongs to
 * another kind of stream fails the call ("<function>: handle is not open (...)",
 * "... handle belongs to a job stream, not to a point stream"); a close so refused
 * returns -1, a cancel stores the message too. A handle is never given out twice,
 * so one kept past its close never reaches a stream opened later.
 *
 * Threads: a handle is used by one thread at a time, except for its cancel function,
 * which another thread may call while a read blocks, or while the handle is closed
 * (the stream is freed when the cancel is done). A read, attach, job name or close
 * call that finds its handle held by one of these on another thread fails with
 * "<function>: handle is in use by a call on another thread"; a close refused so
 * leaves the stream open, to be closed once the other call has returned.
 *
 * Undefined still, because no check can see it: arrays shorter than want; pointers
 * that are not null but do not point to what the function reads or writes (texts
 * without their terminating zero included); a made-up handle that equals an open
 * one; the text of tervox_qvsstream_get_jobname used after the next call of it on
 * that handle or the handle's close; any call from a signal handler (calls take a
 * lock) or after the library has been unloaded.
 */
#ifndef TERVOX_H
#define TERVOX_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#define TERVOX_CALL __cdecl
#if defined(TERVOX_BUILDING_LIBRARY)
#define TERVOX_API __declspec(dllexport)
#elif defined(TERVOX_STATIC)
#define TERVOX_API
#else
#define TERVOX_API __declspec(dllimport)
#endif
#else
#define TERVOX_CALL
#if defined(__GNUC__) || defined(__clang__)
#define TERVOX_API __attribute__((visibility("default")))
#else
#define TERVOX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles, made by an open function and destroyed by the close function of the same family. */
typedef void* point3dstream_handle;
typedef void* qvsstream_handle;
typedef void* fullwavestream_handle;

/* Attributes of one point, 16 bytes. */
typedef struct point_attributes {
    float amplitude; /* echo amplitude */
    float reflectance; /* reflectance, NaN when the echo carries none */
    int16_t deviation; /* pulse shape deviation */
    uint16_t flags; /* TERVOX_FLAG_ bits below */
    float temperature; /* radiation reading of the shot, NaN when none */
} point_attributes;

/* The bits of point_attributes.flags. The echo position is flags & TERVOX_FLAG_ECHO_POSITION
   (TERVOX_ECHO_ values); a target without an echo has TERVOX_FLAG_NO_ECHO alone in its place
   (job streams leave it clear). The facet is (flags & TERVOX_FLAG_FACET) >> TERVOX_FLAG_FACET_SHIFT. */
#define TERVOX_FLAG_ECHO_POSITION 0x0003u
#define TERVOX_FLAG_ECHO_FLAG0 0x0004u
#define TERVOX_FLAG_ECHO_FLAG2 0x0008u
#define TERVOX_FLAG_NO_ECHO 0x0010u
#define TERVOX_FLAG_SOFTWARE_ECHO 0x0020u
#define TERVOX_FLAG_PPS_LOCKED 0x0040u /* only where TERVOX_FLAG_PPS_TIME is set */
#define TERVOX_FLAG_PPS_TIME 0x0080u /* the time is referenced to the PPS pulses */
#define TERVOX_FLAG_FACET 0x0300u /* the mirror facet modulo 4 */
#define TERVOX_FLAG_FACET_SHIFT 8
#define TERVOX_ECHO_SINGLE 0u
#define TERVOX_ECHO_FIRST 1u
#define TERVOX_ECHO_INTERIOR 2u
#define TERVOX_ECHO_LAST 3u

#ifdef __cplusplus
static_assert(sizeof(point_attributes) == 16, "point_attributes must be 16 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(point_attributes) == 16, "point_attributes must be 16 bytes");
#else
typedef char tervox_point_attributes_is_16_bytes[sizeof(point_attributes) == 16 ? 1 : -1];
#endif

/* The library itself. */
TERVOX_API int TERVOX_CALL tervox_get_library_version(uint16_t* major, uint16_t* minor, uint16_t* build);
TERVOX_API int TERVOX_CALL tervox_get_library_info(const char** build_version, const char** build_tag);
TERVOX_API int TERVOX_CALL tervox_get_last_error(char* message_buffer, uint32_t message_buffer_size,
                                                 uint32_t* message_length);

/* Point stream: 3D points of a stream, in batches. xyz holds 3 floats per point;
   any of xyz, attributes and timestamps may be null. */
TERVOX_API int TERVOX_CALL tervox_point3dstream_open(const char* uri, int sync_to_pps, point3dstream_handle* handle);
TERVOX_API int TERVOX_CALL tervox_point3dstream_read(point3dstream_handle handle, uint32_t want, float* xyz,
                                                     point_attributes* attributes, uint64_t* timestamps, uint32_t* got,
                                                     int32_t* end_of_frame);
TERVOX_API int TERVOX_CALL tervox_point3dstream_cancel(point3dstream_handle handle);
TERVOX_API int TERVOX_CALL tervox_point3dstream_close(point3dstream_handle handle);

/* Side outputs of a point stream: packets as text lines, waveform files. */
TERVOX_API int TERVOX_CALL tervox_point3dstream_add_demultiplexer(point3dstream_handle handle, const char* file_name,
                                                                  const char* packet_names, const char* class_names);
TERVOX_API int TERVOX_CALL tervox_point3dstream_add_wave(point3dstream_handle handle, const char* file_name,
                                                         int write_index);

/* Full-waveform stream: a kxt stream through the point cloud and the waveform handler. */
TERVOX_API int TERVOX_CALL tervox_fullwavestream_open(const char* uri, fullwavestream_handle* handle);
TERVOX_API int TERVOX_CALL tervox_fullwavestream_read(fullwavestream_handle handle, uint32_t want, uint32_t* got);
TERVOX_API int TERVOX_CALL tervox_fullwavestream_cancel(fullwavestream_handle handle);
TERVOX_API int TERVOX_CALL tervox_fullwavestream_close(fullwavestream_handle handle);

/* Job stream: the points of a multiplexed stream, each batch tagged with its job. */
TERVOX_API int TERVOX_CALL tervox_qvsstream_open(const char* uri, int sync_to_pps, uint16_t job_count,
                                                 const char* const* job_names, qvsstream_handle* handle);
TERVOX_API int TERVOX_CALL tervox_qvsstream_read(qvsstream_handle handle, uint32_t want, float* xyz,
                                                 point_attributes* attributes, uint64_t* timestamps, uint32_t* got,
                                                 int32_t* end_of_frame, uint16_t* job);
TERVOX_API int TERVOX_CALL tervox_qvsstream_get_jobname(qvsstream_handle handle, uint16_t job, const char** job_name);
TERVOX_API int TERVOX_CALL tervox_qvsstream_cancel(qvsstream_handle handle);
TERVOX_API int TERVOX_CALL tervox_qvsstream_close(qvsstream_handle handle);

#ifdef __cplusplus
}
#endif

#endif /* TERVOX_H */
