// Gives the layout macros that an expansion of packets/layouts.def does not use an
// empty meaning. Include it right before layouts.def, and layout_macros_end.h after.
#ifndef TV_PACKET
#define TV_PACKET(P, fixed_bits)
#endif
#ifndef TV_PACKET_END
#define TV_PACKET_END(P)
#endif
#ifndef TV_U
#define TV_U(P, name, bit, width)
#endif
#ifndef TV_S
#define TV_S(P, name, bit, width)
#endif
#ifndef TV_F32
#define TV_F32(P, name, bit)
#endif
#ifndef TV_F64
#define TV_F64(P, name, bit)
#endif
#ifndef TV_TEXT
#define TV_TEXT(P, name, bit, bytes)
#endif
#ifndef TV_ARRAY_U
#define TV_ARRAY_U(P, name, bit, count, width)
#endif
#ifndef TV_ARRAY_F32
#define TV_ARRAY_F32(P, name, bit, count)
#endif
#ifndef TV_SEQUENCE
#define TV_SEQUENCE(P, name, bit, element_bits)
#endif
#ifndef TV_SEQUENCE_END
#define TV_SEQUENCE_END(P, name)
#endif
#ifndef TV_ELEMENT_U
#define TV_ELEMENT_U(P, name, bit, width)
#endif
#ifndef TV_ELEMENT_S
#define TV_ELEMENT_S(P, name, bit, width)
#endif
#ifndef TV_ELEMENT_F32
#define TV_ELEMENT_F32(P, name, bit)
#endif
#ifndef TV_ELEMENT_F64
#define TV_ELEMENT_F64(P, name, bit)
#endif
#ifndef TV_ELEMENT_ARRAY_F32
#define TV_ELEMENT_ARRAY_F32(P, name, bit, count)
#endif
