#pragma once
// Expands packed shot and echo packets. Key packets carry absolute values, frame
// packets steps and small differences; shots and echoes travel in separate packets.
// The decoded shots and echoes are queued and delivered in the ordinary order, each
// shot followed by exactly as many echoes as it owes, to the ordinary handlers
// (on_laser_shot_2angles, on_laser_shot_1angle, on_laser_shot, or
// on_laser_shot_2angles_rad for shots with radiation; on_echo), so a consumer sees
// packed and plain streams alike.

#include "packets/basic_packets.h"
#include "packets/packed_steps.h"
#include "packets/plain_shot_run.h"
#include "packets/ring_queue.h"

#include <cstdint>
#include <memory>

namespace tessel {

class compressed_packets : public virtual basic_packets {
public:
    // Fixed by the first packed shot packet; a stream never mixes the two kinds.
    enum class shot_kind : std::uint32_t { none = 0, plain = 1, with_radiation = 2 };

    compressed_packets();

    // Echoes that may wait for their shot: 16 of the longest packed echo frames
    // (65534 words, 64 bits an echo). Beyond that the waiting echoes are dropped with
    // a failure.
    static constexpr std::size_t max_waiting_echoes = 16 * 32767;

    // Each packed packet is expanded once: these handlers end the version walk.
    void on_packed_key_laser_shot_2angles(const packed_key_laser_shot_2angles& packet) override;
    void on_packed_key_laser_shot_2angles_rad(const packed_key_laser_shot_2angles_rad& packet) override;
    void on_packed_frame_laser_shot_2angles(const packed_frame_laser_shot_2angles& packet) override;
    void on_packed_frame_laser_shot_2angles_rad(const packed_frame_laser_shot_2angles_rad& packet) override;
    void on_packed_key_echo(const packed_key_echo& packet) override;
    void on_packed_frame_echo(const packed_frame_echo& packet) override;

    // Damage has cut the stream before the next packet: the steps of frame packets
    // would apply to values lost with it, and which echoes belong to which shot is
    // lost too. Packed packets are passed over up to the end of the line (where an
    // instrument leaves no shot waiting for its echoes), and then shots and echoes
    // each until their next key packet. In a stream without line ends, the first
    // echo key after the damage starts the echo queue anew.
    void on_stream_damage() override;
    // The end of a scan line (line_stop, frame_stop, meas_stop).
    void on_line_end();
    // For a consumer of one job's packets: a line end that leaves shots without their
    // echoes, or echoes without their shot, shows packed packets lost or repeated.
    // What is left over is dropped, and the next packed packet's handler fails with
    // what it was, after its own work (a line end's handler is left to finish).
    void check_line_ends() { checks_line_ends_ = true; }

    shot_kind kind() const { return kind_; }
    // Echoes still owed to the shot delivered last.
    std::uint32_t pending_echo_count() const { return pending_echoes_; }
    std::size_t queued_shots() const { return shots_.size() + radiation_shots_.size(); }
    std::size_t queued_echoes() const { return echoes_.size(); }

protected:
    // Called before each queued shot is handed over; for_each_queued_shot visits the
    // shots still queued in order with their line and frame angle counts, until the
    // visit returns false.
    virtual void on_shots_queued();
    // Whether the queued plain shots that have all their echoes may go to
    // on_shot_run, many at a time, rather than to the handlers one by one.
    virtual bool takes_shot_runs() const { return false; }
    // What the handlers of the run's shots and echoes, one by one, would do.
    virtual void on_shot_run(const queued_shot_run&) {}
    template <class Visit>
    void for_each_queued_shot(Visit visit) const
    {
        for (std::size_t i = 0; i < shots_.size(); ++i) {
            const laser_shot_2angles shot = shots_[i].view();
            if (!visit(shot.line_angle(), shot.frame_angle())) return;
        }
        for (std::size_t i = 0; i < radiation_shots_.size(); ++i)
            if (!visit(radiation_shots_[i].line_angle, radiation_shots_[i].frame_angle)) return;
    }

private:
    // A queued plain shot or echo is kept as the body of the plain packet that carries
    // it, so that a run points at the queue's slots rather than copying them.
    struct shot_record {
        word body[3];
        std::uint32_t echo_count;
        laser_shot_2angles view() const { return {const_cast<word*>(body), const_cast<word*>(body) + 3}; }
    };
    struct radiation_shot_record {
        std::uint32_t systime;
        std::uint32_t line_angle;
        std::uint32_t frame_angle;
        std::uint16_t radiation;
        std::uint32_t echo_count;
    };
    struct echo_record {
        word body[3];
    };

    // Throws unless the stream's shot kind is `required` (or not yet set, then sets it).
    void require_kind(shot_kind required);
    // Decodes a packed frame of shots: queues its first shot and one per element
    // up to the end element.
    template <class Frame, class Queue>
    void expand_frame(const Frame& packet, Queue queue);
    // Queue a decoded shot with the number of echoes it owes.
    void queue_shot(const packed::shot_state& state, std::uint32_t echo_count);
    void queue_radiation_shot(const packed::shot_state& state, std::uint32_t echo_count);
    void queue_echo();
    // Writes a decoded shot or echo as its plain packet's body.
    static void put_shot(word* body, const packed::shot_state& shot);
    static void put_echo(word* body, const packed::echo_state& echo);

    // Hands queued shots and echoes to the handlers, each shot followed by its echoes.
    void deliver();
    template <class Queue>
    void deliver_shots(Queue& shots);
    // False when the echo queue ran empty before the last shot got all its echoes.
    bool deliver_owed_echoes();
    void hand_over(const shot_record& shot);
    void hand_over(const radiation_shot_record& shot);
    void hand_over(const echo_record& echo);
    // Hands over the queued plain shots that have all their echoes (more than one,
    // at most a run's worth) as one run; false when there are not that many.
    bool hand_over_run();

    // Throws the report of what line ends have left over, once.
    void report_leftovers();
    // Whether a packed shot or echo packet is passed over until its next key.
    bool passes_shot(bool key);
    bool passes_echo(bool key);

    shot_kind kind_ = shot_kind::none;
    bool awaiting_line_end_ = false;
    bool line_ends_seen_ = false;
    bool shots_lost_ = false;
    bool echoes_lost_ = false;
    bool packed_echoes_seen_ = false;
    bool checks_line_ends_ = false;
    std::uint32_t pending_echoes_ = 0;
    // What line ends have left over since the last report.
    std::size_t leftover_shots_ = 0;
    std::size_t leftover_echoes_ = 0;

    // The last decoded shot and echo.
    packed::shot_state shot_ = {};
    std::uint16_t radiation_ = 0;
    packed::echo_state echo_ = {};

    ring_queue<shot_record> shots_;
    ring_queue<radiation_shot_record> radiation_shots_;
    ring_queue<echo_record> echoes_;

    // The run handed over, reading the queues' slots; made when first needed, since
    // most consumers take no runs.
    std::unique_ptr<queued_shot_run> run_;
};

} // namespace tessel
