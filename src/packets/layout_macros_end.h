// Removes the layout macros after an expansion of packets/layouts.def.
#undef TV_PACKET
#undef TV_PACKET_END
#undef TV_U
#undef TV_S
#undef TV_F32
#undef TV_F64
#undef TV_TEXT
#undef TV_ARRAY_U
#undef TV_ARRAY_F32
#undef TV_SEQUENCE
#undef TV_SEQUENCE_END
#undef TV_ELEMENT_U
#undef TV_ELEMENT_S
#undef TV_ELEMENT_F32
#undef TV_ELEMENT_F64
#undef TV_ELEMENT_ARRAY_F32
