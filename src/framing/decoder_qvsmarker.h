#pragma once
// Cuts a qvs stream into packets: either one substream after the single preamble,
// or several jobs multiplexed in chunks after the multiplex preamble. Each packet
// comes with the number of its job and is delivered in place from that job's
// assembly buffer.

#include "connection/basic_connection.h"
#include "framing/input_bytes.h"
#include "framing/qvs_substream.h"
#include "packets/basic_buffer.h"
#include "wire/stream_words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessel {

class decoder_qvsmarker {
public:
    using word = basic_buffer::word;

    // Bytes read from the connection in one piece.
    static constexpr std::size_t input_capacity = 65536 - 4;
    // Jobs that a stream may announce: each may hold a packet of the longest kind
    // being assembled. The data of any other job is read and discarded; when every
    // job is wanted, its first data chunk fails the get once.
    static constexpr std::size_t max_jobs = 1024;

    // job_names get the job numbers 0, 1, ... in list order. A job_limit other
    // than 0 keeps only the jobs numbered below it; the others are read and discarded.
    explicit decoder_qvsmarker(std::shared_ptr<basic_rconnection> connection, std::uint16_t job_limit = 0,
                               const std::vector<std::string>& job_names = {});

    decoder_qvsmarker(const decoder_qvsmarker&) = delete;
    decoder_qvsmarker& operator=(const decoder_qvsmarker&) = delete;

    // Sets the range to the next packet (start word first, valid until the next get)
    // and returns its job number. At the end of the input every job yields one last
    // one-word packet; after that the range is null, end_reported is set and the job is 0.
    // A packet longer than max_packet_words fails the get and is dropped; the next get
    // goes on at the next start word, at whatever byte it begins.
    std::uint16_t get(packet_range& packet);

    // The words in the input after the packet delivered last, from the start word of
    // the next packet on, when they lie at a word boundary (else none): a look ahead
    // that consumes nothing.
    packet_range upcoming_words();

    // The packets that the next gets would deliver in place, one after another: the
    // words from the held start word on, when they lie in the input at a word boundary
    // and get would take its first packet from there (else none). A consumer walks them
    // with in_place_packet_end and hands back what it took with consume_in_place.
    packet_range in_place_words();
    // The bytes in the input from `w` on (a word of in_place_words()), the end's partial
    // word included: what a look at a packet in place may take in, as a fetch would.
    std::size_t input_bytes_from(const word* w)
    {
        return filled_ - 4 * static_cast<std::size_t>(w - input_.word_at(0));
    }
    // The start word that ends the packet beginning at `start`, when the packet lies
    // whole in [start, end) and holds no escaped word, as a get in place would take it;
    // null otherwise.
    static word* in_place_packet_end(word* start, word* end)
    {
        const std::size_t available = static_cast<std::size_t>(end - start) - 1;
        const std::size_t n = plain_words_from(start + 1, available);
        if (n == available || !is_start_word(start[1 + n])) return nullptr;
        return start + 1 + n;
    }
    // Consumes the packets of in_place_words() up to next_start, a start word that
    // in_place_packet_end gave, last_start being the start word of the last of them:
    // the state is the one that as many gets leave.
    void consume_in_place(const word* last_start, const word* next_start);

    // After a packet that cannot be what its header says: when a start word begins at a
    // byte of the packet off its word grid (bytes were lost or inserted before it), the
    // packet is dropped and reading goes on from its second byte, so that the next get
    // delivers the packet at that start word. False otherwise, with nothing changed but
    // more of the input read; `packet`, the one delivered last, follows its bytes.
    bool resume_inside_last_packet(packet_range& packet);
    // The stream bytes of the last packet delivered, start word to held start word
    // (packet_bytes of them), and the bytes after it in the input (up to known_bytes):
    // in place, or gathered into `gathered`.
    struct packet_bytes_view {
        const char* bytes = nullptr;
        std::size_t packet_bytes = 0;
        std::size_t known_bytes = 0;
    };
    packet_bytes_view last_packet_bytes(std::string& gathered);
    // The bytes after a packet that a look at it may take in.
    static constexpr std::size_t packet_lookahead_bytes = 4096;
    // Drops the last packet and reads on from its byte `offset` (not on its word grid),
    // where a start word begins.
    void resume_inside_last_packet_at(std::size_t offset);
    // Reads more of the stream into the input, after the bytes known, for a judgment of
    // the last packet delivered that looks further than they go: what the judgment sees
    // then does not depend on how the input was read. The packet stays valid (`packet`
    // follows it when it lay in place). False when no more can be known: the input has
    // ended, or the chunk of the multiplexed layout that the packet's end lies in.
    bool read_further(packet_range& packet);
    // No byte of the stream is left to read: the connection has ended, and with it the
    // last chunk of the multiplexed layout.
    // The last get failed on a job's substream that it then reads on in, or on a job
    // beyond the limit: damage that costs that job's first bytes, not the stream.
    bool reads_on_after_failure() const { return reads_on_; }
    // The stream holds one job in the single layout (known once its preamble is read).
    bool single_layout() const { return single_layout_; }
    bool input_exhausted() const { return connection_->eof && (single_layout_ || chunk_remaining_ == 0); }
    // A check of a packet being assembled, asked when it has grown past 64 words and
    // at every doubling: false when no packet of its header can be that long. The
    // packet is then searched for a start word off its word grid, as after
    // resume_inside_last_packet, and passed over when one is found.
    // Returns null for a packet that may grow on, else what is wrong with it.
    using length_check = const char* (*)(void* context, std::uint16_t job, const word* begin, std::size_t words);
    void check_lengths_with(length_check check, void* context)
    {
        length_check_ = check;
        length_check_context_ = context;
    }

    // Stream position of the start word of the last packet delivered.
    std::uint64_t last_packet_start() const;

    // Stretches of the stream that the decoder passed over by itself since the last
    // call (a chunk header that makes no sense, a substream preamble that is not one):
    // the first byte passed over and the byte where reading went on. None when
    // nothing was passed over.
    struct passed_over {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        const char* first_sign = nullptr;
        std::uint32_t packets = 0; // packets dropped
        bool framing = false; // the chunks of every job, not one job's packets
        explicit operator bool() const { return to != 0; }
    };
    passed_over take_passed_over() { return std::exchange(passed_over_, passed_over{}); }

    bool end_reported() const { return end_reported_; }
    // The last packet delivered is one that the end of the input cut off.
    bool cut_by_end_of_input() const { return cut_by_end_of_input_; }
    // What the end of the input cut short: the packet that a job was assembling when
    // no start word followed it (its words are dropped), or a chunk header. Set by
    // the gets that deliver the jobs' last packets, for the first cut of them; none
    // when the input ended between packets, or inside a chunk, which fails a get.
    struct input_cut {
        std::uint64_t from; // stream position of the packet's start word, or of the chunk header
        std::uint64_t end; // of the input
        bool chunk_header;
    };
    const std::optional<input_cut>& cut_at_end() const { return cut_at_end_; }
    // Stream bytes consumed so far.
    std::uint64_t position() const { return position_; }
    const std::map<std::uint16_t, std::string>& job_names() const { return job_names_; }
    const std::map<std::uint16_t, std::string>& job_descriptions() const { return job_descriptions_; }

private:
    using substream_map = std::map<std::uint16_t, qvs_substream>;

    void read_stream_preamble();
    // Feeds bytes of the current substream until it completes a packet; false when the input ends first.
    bool assemble(packet_range& packet);
    // One last packet per substream that is left, then the end.
    std::uint16_t finish(packet_range& packet);

    // The common case: the held start word and the plain words of its packet up to
    // the next start word lie in the input at a word boundary. The packet is handed
    // out where it lies, leaving the state that assembling it word by word leaves;
    // false, with nothing changed, otherwise.
    bool deliver_in_place(qvs_substream& s, packet_range& packet);
    // The plain words at the start of `words`, at most `available`. Most packets are a
    // few words long: those are looked at one by one before the block test takes over.
    static std::size_t plain_words_from(const std::uint32_t* words, std::size_t available)
    {
        const std::size_t first = std::min<std::size_t>(available, 8);
        std::size_t n = 0;
        while (n < first && !is_marker_word(words[n])) ++n;
        if (n == first) n += plain_word_count(reinterpret_cast<const char*>(words + n), available - n);
        return n;
    }
    void take_preamble_bytes(qvs_substream& s);
    void take_word_bytes(qvs_substream& s);
    // Whole words straight from the input while at least one is buffered; true on a complete packet.
    bool take_whole_words(qvs_substream& s);
    void take_plain_run(qvs_substream& s);
    // Decodes one word, whose first byte was stream byte word_start; true when it
    // completed the packet (it is then held to open the next one).
    bool take_word(qvs_substream& s, std::uint32_t w, std::uint64_t word_start);
    // The packet's bytes that lie in the input buffer begin at raw_mark_; those before
    // have been spilled into the substream.
    void open_packet(qvs_substream& s, std::uint32_t start_word);
    void spill_packet_bytes();
    // Puts bytes back in front of the unconsumed input: they are read again.
    void read_again(const char* bytes, std::size_t n);
    void append_word(qvs_substream& s, std::uint32_t w);
    // Drops the packet being assembled and fails; reading on resumes at the next start word.
    [[noreturn]] static void refuse_oversized_packet(qvs_substream& s);
    static void deliver(packet_range& packet, qvs_substream& s);

    // Refills the input buffer from the connection, or sets input_ended_.
    void underflow();
    void underflow_multiplexed();
    // Whether the chunk whose header was just read goes on with its job's substream
    // preamble, when one is due; the bytes looked at are read again.
    enum class preamble_fit { none_due, continues, breaks };
    preamble_fit fits_preamble(std::uint16_t chunk_id, std::uint16_t length);
    // Whether bytes that begin a chunk of the substream go on with its preamble.
    static bool preamble_goes_on(const qvs_substream& s, std::string_view bytes);
    // The header just read makes no sense: the bytes read ahead after it and those
    // before it are searched for the next chunk's.
    void refuse_header(const char* header, std::string ahead, bool last_header_sound = false);
    // Whether the header of a known chunk lies a few bytes before or after `end` in
    // the bytes read ahead (which it may extend).
    bool known_header_near(std::string& ahead, std::size_t end);
    // Makes the chunk whose header was just read, of an id that no announcement named,
    // the first of a job, when it opens with the substream's preamble; true when it does.
    bool adopt_unnamed_job(std::uint16_t chunk_id, std::uint16_t length, const char* header);
    // Announcements are short texts; a longer chunk of an unknown id is none.
    static constexpr std::size_t longest_announcement = 1024;
    void open_single_substream();
    void read_chunk_data();
    void discard_chunk();
    void read_announcement(std::uint16_t chunk_id);
    // A data chunk header of a known id and a length beyond every sound chunk's: true
    // when a known chunk's header or an announcement follows the chunk (or the input
    // ends after it), whose bytes are then read again; otherwise the chunk headers
    // are searched for, as after one that makes no sense.
    bool longer_chunk_believed(const char* header, std::uint16_t length);
    // Whether the next two chunk headers, read ahead and put back, are of known chunks
    // or of chunk_id, with lengths that sound chunks have.
    bool chunks_follow(std::uint16_t chunk_id);
    // Whether the headers of non-empty known chunks (or of any id, as long as the
    // longest sound chunk) follow one another from a byte of `bytes` before `within`,
    // up to byte `end`: three whose last ends there exactly, or six anywhere.
    bool chunks_inside(const std::string& bytes, std::size_t within, std::size_t end) const;
    // The first byte before `within` where such headers begin; npos when none do.
    std::size_t first_chunk_inside(const std::string& bytes, std::size_t within, std::size_t end) const;
    // Whether a substream preamble begins a few bytes from where the chunk whose header
    // was just read begins, while some job still awaits its preamble.
    bool preamble_misplaced_after(const char* header);
    // Whether the chunk header just read is followed by two plausible ones (or by the
    // end of the input); the bytes looked at are read again.
    bool header_chain_holds(const char* header);
    bool next_header_suspect_ = false;
    // An id that an announcement named, or whose chunks are skipped.
    bool known_chunk_id(std::uint16_t id) const { return chunk_names_.contains(id) || skipped_chunk_ids_.contains(id); }
    bool preambles_all_seen_ = false;
    // Ends the job's first chunk, whose header was just read, where known chunks'
    // headers inside it begin: its length was damaged.
    void cut_opening_chunk(std::uint16_t length);
    // Whether a known chunk's header follows the chunk just begun where its length
    // says, or a few bytes from there; the bytes looked at are read again.
    bool breaking_chunk_ends_well(std::uint16_t length);
    // The first byte before `within` where four headers of chunks of one length follow
    // one another, of ids below max_jobs; npos when none do.
    static std::size_t first_even_chunks_inside(const std::string& bytes, std::size_t within);
    // Reads stream bytes onto `ahead` until it holds n (false when the input ends
    // first); put_back has them read again.
    bool read_ahead(std::string& ahead, std::size_t n);
    void put_back(std::string ahead);
    // A substream's word that its last chunk left unfinished begins the next chunk's
    // bytes, so that its words lie on the buffer's word grid again.
    std::size_t carry_unfinished_word(std::size_t capacity);
    // After a chunk header that makes no sense: the chunk headers are searched for at
    // every byte from `seen` on (bytes already read, from stream position seen_at).
    // refused: the offset of the header that made no sense; previous_header: that of
    // the data chunk header before it.
    void find_next_chunk(std::string seen, std::uint64_t seen_at, std::size_t refused, std::size_t previous_header,
                         bool last_header_sound = false);
    bool is_chunk_header_at(const std::string& bytes, std::size_t offset, bool& need_more);
    // Stream reads of the multiplexed layout, after the bytes put back by a search.
    std::size_t read_stream(char* to, std::size_t n);
    // Keeps the last bytes read at the chunk layer, before the next header.
    void remember_recent(const char* bytes, std::size_t n);
    std::size_t read_stream_some(char* to, std::size_t n);
    void note_passed_over(std::uint64_t from, std::uint64_t to, const char* sign, bool packet);
    std::size_t buffered() const { return filled_ - cursor_; }

    std::map<std::uint16_t, std::string> job_names_;
    std::map<std::uint16_t, std::string> job_descriptions_;
    std::shared_ptr<basic_rconnection> connection_;
    bool single_layout_ = false;
    bool input_ended_ = false;
    bool end_reported_ = false;
    bool cut_by_end_of_input_ = false;
    std::optional<input_cut> cut_at_end_;
    bool preamble_pending_ = true;
    bool reads_on_ = false;
    // Bytes read from the connection; those from cursor_ to filled_ are not consumed yet.
    input_bytes input_;
    std::size_t filled_ = 0;
    std::size_t cursor_ = 0;
    // Payload bytes of the current chunk still in the connection.
    std::uint16_t chunk_remaining_ = 0;
    substream_map substreams_;
    substream_map::iterator current_;
    std::map<std::string, std::uint16_t> job_numbers_;
    std::map<std::uint16_t, std::string> chunk_names_;
    std::uint16_t job_limit_;
    std::set<std::uint16_t> skipped_chunk_ids_;
    // Ids of chunk headers whose announcement text made no sense.
    std::set<std::uint16_t> unnamed_ids_;
    // Skipped for the job limit, and not reported yet.
    std::set<std::uint16_t> excess_chunk_ids_;
    std::uint64_t position_ = 0;
    // Where the packet bytes of the current substream begin in the input buffer.
    std::size_t raw_mark_ = 0;
    length_check length_check_ = nullptr;
    void* length_check_context_ = nullptr;
    void check_growing_packet(qvs_substream& s);
    // Reads again from the packet's second byte when a start word begins in it off its grid.
    // look_past: a start word may begin in the packet's last word and end after it.
    bool search_packet_again(qvs_substream& s, const std::vector<char>& spilled, std::size_t in_input_from,
                             std::size_t from_offset = 0, bool look_past = true);
    // The last packet delivered lay in place, its start word at this input byte.
    bool last_in_place_ = false;
    std::size_t last_start_byte_ = 0;
    // The last bytes read before the chunk header being read: a header that makes no
    // sense may be one that a lost byte moved into them.
    std::string chunk_tail_;
    // Stream bytes read past while searching for a chunk header, to be read first.
    std::string put_back_;
    std::size_t put_back_next_ = 0;
    passed_over passed_over_;
    // The longest data chunk that a known chunk's header followed, and the length of
    // the data chunk being read.
    std::uint16_t longest_sound_chunk_ = 0;
    std::uint16_t last_data_length_ = 0;
    // Bytes from the last data chunk's header to the end of chunk_tail_.
    std::size_t last_header_back_ = 0;
    // Stream bytes the chunk layer has taken (put back ones taken again), and where
    // the last search for a chunk header went on.
    std::uint64_t taken_ = 0;
    std::uint64_t last_search_end_ = 0;
};

} // namespace tessel
