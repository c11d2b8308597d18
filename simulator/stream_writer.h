#pragma once
// The stream writer: everything needed to make a stream by hand.
//
// - packet_builder (packet_builder.h): any packet from its type and field values
//   by name, or from raw body words.
// - single_stream (single_stream.h): the single layout of qvs and kxt streams,
//   preamble and escaped packets, with long, short-id or void headers; a header
//   packet defines the short ids (define_short_ids).
// - multiplex_stream (multiplex_stream.h): several jobs in chunks, announcements,
//   configurable chunk size, zero-length and raw chunks, chosen chunk ids.
// - byte sinks (byte_sink.h): a string, a file, or a callback.
// - append_escaped, encode_packet, the preambles (stream_encoding.h): the raw byte form.
//
// Every writer buffers and hands blocks to its sink; finish() ends a stream with a
// void start word (so that a reader that waits for the next start word delivers
// the last packet) and flushes.

#include "simulator/byte_sink.h"
#include "simulator/multiplex_stream.h"
#include "simulator/packet_builder.h"
#include "simulator/packet_encoder.h"
#include "simulator/single_stream.h"
#include "simulator/stream_encoding.h"
