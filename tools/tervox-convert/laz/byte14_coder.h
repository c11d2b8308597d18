#pragma once
// The byte14 item: the extra bytes after the core record, each byte a layer of its
// own, coded as its difference to the same byte of the last point in the context
// that the point14 item hands on. Where that context changes to one already met,
// the last bytes stay those of the context before: the format's readers do so.

#include "arithmetic_encoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tervox_convert::laz {

class byte14_coder {
public:
    byte14_coder(const std::uint8_t* first, std::size_t count, unsigned context)
        : count_(count), layers_(count), current_(context)
    {
        start(context, first);
    }

    void add(const std::uint8_t* bytes, unsigned context)
    {
        std::uint8_t* last = contexts_[current_].last.data();
        if (context != current_) {
            current_ = context;
            if (contexts_[context].models.empty()) {
                start(context, last);
                last = contexts_[context].last.data();
            }
        }
        std::vector<symbol_model>& models = contexts_[current_].models;
        for (std::size_t i = 0; i < count_; ++i) {
            layers_[i].encode_symbol(models[i], static_cast<std::uint8_t>(bytes[i] - last[i]));
            last[i] = bytes[i];
        }
    }

    void finish()
    {
        for (arithmetic_encoder& layer : layers_) layer.finish();
    }
    const std::vector<arithmetic_encoder>& layers() const { return layers_; }

private:
    struct context {
        std::vector<symbol_model> models; // one a byte; empty until the context is met
        std::vector<std::uint8_t> last;
    };

    void start(unsigned index, const std::uint8_t* from)
    {
        context& c = contexts_[index];
        c.models.assign(count_, symbol_model(256));
        c.last.assign(from, from + count_);
    }

    std::size_t count_;
    std::vector<arithmetic_encoder> layers_;
    std::array<context, 4> contexts_;
    unsigned current_;
};

} // namespace tervox_convert::laz
