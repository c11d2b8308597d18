#!/usr/bin/python3
"""Writes the hand-made fixture streams of this folder, byte by byte.

Nothing here comes from the library, the simulator or the layout table: every
number below is typed in from the packet layouts as documented (bit position,
width, kind of each field), and the framing is the qvs single-stream layout
(16-byte preamble, start words, escape word). The fixture's .md file explains
each packet; its .lines file holds the expected text lines, written by hand.

Run:  /usr/bin/python3 tests/data/make_fixtures.py   (rewrites the .qvs files)
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The single-stream preamble: 10 00 00 00 00 00 00 0B, then the text "Quorvant".
PREAMBLE = bytes([0x10, 0, 0, 0, 0, 0, 0, 0x0B]) + b"Quorvant"

LONG_START = 0xFFFFFFFF   # header kind long: the next word holds id << 16 | version
VOID_START = 0xFFFFFFFE   # header kind void: (65535, 65535), the body follows at once
ESCAPE = 0xFFFFFF00       # precedes the complement of a data word >= 0xFFFFFF00


def short_start(short_id):
    """Start word of a packet whose type a header packet gave the short id."""
    assert 1 <= short_id <= 253
    return 0xFFFFFF00 | short_id


class Body:
    """A packet body as an integer of bits: bit b is bit b % 32 of word b // 32."""

    def __init__(self, words):
        self.words = words
        self.bits = 0

    def u(self, bit, width, value):
        assert 0 <= value < (1 << width)
        assert bit + width <= 32 * self.words
        mask = ((1 << width) - 1) << bit
        assert self.bits & mask == 0, "fields overlap"
        self.bits |= value << bit
        return self

    def s(self, bit, width, value):
        assert -(1 << (width - 1)) <= value < (1 << (width - 1))
        return self.u(bit, width, value & ((1 << width) - 1))

    def f32(self, bit, value):
        return self.u(bit, 32, struct.unpack("<I", struct.pack("<f", value))[0])

    def f64(self, bit, value):
        return self.u(bit, 64, struct.unpack("<Q", struct.pack("<d", value))[0])

    def text(self, bit, length, value):
        raw = value.encode("ascii")
        assert len(raw) <= length and bit % 8 == 0
        for i, byte in enumerate(raw.ljust(length, b"\0")):
            if byte:
                self.u(bit + 8 * i, 8, byte)
        return self

    def to_words(self):
        return [(self.bits >> (32 * i)) & 0xFFFFFFFF for i in range(self.words)]


class Stream:
    """Words of one single-layout qvs stream after its preamble."""

    def __init__(self):
        self.out = bytearray(PREAMBLE)

    def _word(self, w):
        self.out += struct.pack("<I", w)

    def _data(self, words):
        for w in words:
            if w >= ESCAPE:
                self._word(ESCAPE)
                self._word(~w & 0xFFFFFFFF)
            else:
                self._word(w)

    def long(self, packet_id, version, body):
        self._word(LONG_START)
        self._data([packet_id << 16 | version])
        self._data(body.to_words())

    def short(self, short_id, body):
        self._word(short_start(short_id))
        self._data(body.to_words())

    def raw_short(self, short_id, words):
        self._word(short_start(short_id))
        self._data(words)

    def void(self):
        """Ends the packet before it; delivered itself as the last, body-less packet."""
        self._word(VOID_START)

    def save(self, name):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(self.out)


def instrument(s):
    """units_2 and device_geometry: the instrument of scan_points.md."""
    # units_2 (2, 2): range_unit f32 0; line_circle_count u32 32; frame_circle_count
    # u32 64; time_unit f32 96; amplitude_unit f32 128; field_5 f32 160.
    units = Body(6).f32(0, 0.5).u(32, 32, 8).u(64, 32, 4).f32(96, 2.0 ** -10)
    units.f32(128, 0.25).f32(160, -2.0)
    s.long(2, 2, units)
    # device_geometry (4, 0): four arrays of three f32 at 0, 96, 192, 288;
    # line_angle_offset s32 at 384; num_facets u8 at 416; facets from bit 424,
    # 128-bit elements: facet_normal three f32 at 0, 32, 64; facet_distance f32 at 96.
    geometry = Body(18)
    for i, v in enumerate((0.5, 0.0, 0.0)):
        geometry.f32(0 + 32 * i, v)        # laser_origin
    for i, v in enumerate((-1.0, 0.0, 0.0)):
        geometry.f32(96 + 32 * i, v)       # laser_direction
    for i, v in enumerate((0.0, 0.0, 0.0)):
        geometry.f32(192 + 32 * i, v)      # mirror_center
    for i, v in enumerate((0.0, 0.0, 1.0)):
        geometry.f32(288 + 32 * i, v)      # mirror_axis
    geometry.s(384, 32, -1)                # 0xFFFFFFFF: travels escaped
    geometry.u(416, 8, 1)
    for i, v in enumerate((1.0, 0.0, 0.0)):
        geometry.f32(424 + 32 * i, v)      # facet 0 normal, straddling words 13 to 16
    geometry.f32(424 + 96, 0.25)           # facet 0 distance
    s.long(4, 0, geometry)


def scan_points():
    """One frame: header, units_2, device_geometry, two shots, three echoes, frame_stop."""
    s = Stream()
    # header (1, 0): three 16-byte texts at bits 0, 128, 256; packet_ids from bit 384,
    # 32-bit elements: version u16 at element bit 0, id u16 at element bit 16.
    header = Body(14).text(0, 16, "fixture scan").text(128, 16, "0123456789ABCDEF")
    header.u(384, 16, 0).u(400, 16, 20)    # short id 1: laser_shot_2angles_rad (20, 0)
    header.u(416, 16, 0).u(432, 16, 42)    # short id 2: echo (42, 0)
    s.long(1, 0, header)
    instrument(s)
    # laser_shot_2angles_rad (20, 0): systime u32 0; line_angle u32 32;
    # frame_angle u32 64; radiation u16 96.
    s.short(1, Body(4).u(0, 32, 1536).u(32, 32, 0).u(64, 32, 0).u(96, 16, 300))
    s.short(1, Body(4).u(0, 32, 2048).u(32, 32, 9).u(64, 32, 1).u(96, 16, 250))
    # echo (42, 0): range s32 0; amplitude u16 32; reflectance s16 48;
    # echo_flags u16 64; deviation s16 80.
    s.short(2, Body(3).s(0, 32, 4).u(32, 16, 10).s(48, 16, -4).u(64, 16, 5).s(80, 16, -3))
    s.short(2, Body(3).s(0, 32, -2).u(32, 16, 0).s(48, 16, 8).u(64, 16, 0).s(80, 16, 7))
    # laser_echo_sw (28, 0): range s32 0; amplitude u16 32.
    s.long(28, 0, Body(2).s(0, 32, 6).u(32, 16, 500))
    s.long(15, 0, Body(0))                 # frame_stop: no body
    s.void()
    s.save("scan_points.qvs")


def field_kinds():
    """One packet of each field kind and of each packet class, printed by the text writer."""
    s = Stream()
    header = Body(13).text(0, 16, "field kinds")
    header.u(384, 16, 0).u(400, 16, 13)    # short id 1: counter_sync (13, 0)
    s.long(1, 0, header)
    # laser_echo (11, 0): range s32 0; amplitude u16 32. No shot is pending: no point.
    s.long(11, 0, Body(2).s(0, 32, -7).u(32, 16, 3))
    # alert (29, 0): 0: 8 u; 8: 16 u; 24: 16 u; 40: 16 u; 56: 64 u; 120: text[64];
    # 632: 32 u; 664: f32. 696 bits: 22 words.
    alert = Body(22).u(0, 8, 7).u(8, 16, 0x1234).u(24, 16, 0xBEEF).u(40, 16, 2)
    alert.u(56, 64, 0x0102030405060708).text(120, 64, "alert text")
    alert.u(632, 32, 100000).f32(664, -0.75)
    s.long(29, 0, alert)
    # range_finder_debug_rcv (37, 0): 0: 8 u; 8: f32; 40: f32. 72 bits: 3 words.
    s.long(37, 0, Body(3).u(0, 8, 3).f32(8, 1.5).f32(40, -2.25))
    # beam_geometry (3, 0): 0: f32; 32: f32; 64: f32.
    s.long(3, 0, Body(3).f32(0, 0.001).f32(32, 0.25).f32(64, -4.0))
    # ublox_lea5t_rxm (59999, 0): 0: 32 u; 32: 32 s; 64: 16 s; 80: 8 u; from 96 a
    # sequence of 192-bit elements: 0: f64; 64: f64; 128: f32; 160: 8 u; 168: 8 s;
    # 176: 8 s; 184: 8 u. Two elements: 96 + 2 * 192 = 480 bits, 15 words.
    rxm = Body(15).u(0, 32, 123456).s(32, 32, -5).s(64, 16, -300).u(80, 8, 2)
    for k, (a, b, c, d, e, f, g) in enumerate(((0.1, -2500.0, 0.5, 7, -1, -128, 200),
                                                (3.0, 0.0625, -8.0, 0, 127, 0, 255))):
        at = 96 + 192 * k
        rxm.f64(at, a).f64(at + 64, b).f32(at + 128, c)
        rxm.u(at + 160, 8, d).s(at + 168, 8, e).s(at + 176, 8, f).u(at + 184, 8, g)
    s.long(59999, 0, rxm)
    # hk_pwr (10003, 0): 0, 16, 32: 16 s; 48 to 128: six 16 u; 144: 16 s; 160: 8 u;
    # 168: array of 3 x 8 u. 192 bits: 6 words.
    pwr = Body(6).s(0, 16, -1).s(16, 16, -32768).s(32, 16, 32767)
    for i, v in enumerate((1, 2, 3, 4, 5, 65535)):
        pwr.u(48 + 16 * i, 16, v)
    pwr.s(144, 16, -2).u(160, 8, 200)
    for i, v in enumerate((9, 8, 7)):
        pwr.u(168 + 8 * i, 8, v)
    s.long(10003, 0, pwr)
    # hk_rtc_sys (10000, 1): 0 to 40: six 8 u; 48: 32 u. 80 bits: 3 words.
    rtc = Body(3)
    for i, v in enumerate((26, 3, 14, 15, 9, 26)):
        rtc.u(8 * i, 8, v)
    rtc.u(48, 32, 0xDEADBEEF)
    s.long(10000, 1, rtc)
    # sbl_dg_data (19, 0): sample_offset u16 0; channel u2 16; pad_last u1 18;
    # samples from 32, 16-bit unsigned elements. 3 words: four samples.
    dg = Body(3).u(0, 16, 100).u(16, 2, 2).u(18, 1, 1)
    for k, v in enumerate((1, 2, 65535, 0)):
        dg.u(32 + 16 * k, 16, v)
    s.long(19, 0, dg)
    # slt_dg (50000, 0): 0: 8 u; 8: 1 u; 9: 1 u; 14: 2 u; 16: 12 u; 32 to 96: five 16 u.
    slt = Body(4).u(0, 8, 200).u(8, 1, 1).u(9, 1, 0).u(14, 2, 3).u(16, 12, 4095)
    for i, v in enumerate((10, 20, 30, 40, 50)):
        slt.u(32 + 16 * i, 16, v)
    s.long(50000, 0, slt)
    # packed_frame_laser_shot_2angles (46, 0): systime_step u8 0; first_echo_count
    # u8 8; line_step s16 16; frame_step s16 32; shots from 48, 16-bit elements:
    # systime_delta s2 0; line_delta s5 2; frame_delta s5 7; echo_count u4 12.
    frame = Body(3).u(0, 8, 10).u(8, 8, 0).s(16, 16, -2).s(32, 16, 5)
    for k, (t, l, f, n) in enumerate(((1, 3, -1, 0), (0, -1, 2, 15), (-2, 0, 0, 0))):
        at = 48 + 16 * k
        frame.s(at, 2, t).s(at + 2, 5, l).s(at + 7, 5, f).u(at + 12, 4, n)
    s.long(46, 0, frame)
    # counter_sync (13, 0) under short id 1: 0: 32 u; 32: 32 u.
    s.short(1, Body(2).u(0, 32, 0xFFFFFF05).u(32, 32, 42))
    # Short id 5, which no header defined: an unknown packet of two body words.
    s.raw_short(5, [0, 0xABC])
    # (10, 5): a laser_shot version newer than any known one. Its leading fields
    # are those of laser_shot_2angles: systime u32 0; line_angle u32 32; frame_angle u32 64.
    s.long(10, 5, Body(3).u(0, 32, 77).u(32, 32, 88).u(64, 32, 99))
    s.void()
    s.save("field_kinds.qvs")


def packed_points():
    """The scan_points instrument, its shots and echoes packed into key and frame packets."""
    s = Stream()
    s.long(1, 0, Body(12).text(0, 16, "packed"))  # no short ids: an empty packet_ids
    instrument(s)
    # packed_key_laser_shot_2angles (45, 0): systime u32 0; echo_count u8 32;
    # line_angle u24 40; frame_angle u32 64.
    s.long(45, 0, Body(3).u(0, 32, 1536).u(32, 8, 1).u(40, 24, 8).u(64, 32, 4))
    # packed_key_echo (47, 0): range s32 0; amplitude u16 32; reflectance s16 48;
    # echo_flags u16 64; deviation u16 80.
    s.long(47, 0, Body(3).s(0, 32, 4).u(32, 16, 10).s(48, 16, -4).u(64, 16, 5).u(80, 16, 65533))
    # packed_frame_laser_shot_2angles (46, 0), as in field_kinds: the second element
    # ends the frame, so the third (echo_count 7) is no shot.
    frame = Body(3).u(0, 8, 128).u(8, 8, 2).s(16, 16, 1).s(32, 16, -3)
    for k, (t, l, f, n) in enumerate(((1, -1, 3, 1), (-2, 0, 0, 0), (0, 0, 0, 7))):
        at = 48 + 16 * k
        frame.s(at, 2, t).s(at + 2, 5, l).s(at + 7, 5, f).u(at + 12, 4, n)
    s.long(46, 0, frame)
    # packed_frame_echo (48, 0): from bit 0, 64-bit elements: range_delta s23 0;
    # amplitude_delta s14 23; reflectance_delta s14 37; echo_flags u4 51;
    # deviation_delta s9 55.
    echoes = Body(6)
    for k, (r, a, f, flags, d) in enumerate(((2, -4, 12, 1, -5), (-8, 100, -8, 4, 0), (1000, -106, 0, 0, 2))):
        at = 64 * k
        echoes.s(at, 23, r).s(at + 23, 14, a).s(at + 37, 14, f).u(at + 51, 4, flags).s(at + 55, 9, d)
    s.long(48, 0, echoes)
    s.long(15, 0, Body(0))
    s.void()
    s.save("packed_points.qvs")


if __name__ == "__main__":
    scan_points()
    field_kinds()
    packed_points()
