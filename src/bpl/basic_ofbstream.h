#pragma once
// An output bit stream on a file: owns its file buffer; open and close.

#include "bpl/basic_bfilebuf.h"
#include "bpl/basic_obstream.h"

#include <string>

namespace bpl {

template <class Order>
class basic_ofbstream : public basic_obstream<Order> {
public:
    using openmode = iobs_base::openmode;

    basic_ofbstream() : basic_obstream<Order>(&file_) {}
    explicit basic_ofbstream(const std::string& path, openmode mode = std::ios_base::out) : basic_ofbstream()
    {
        open(path, mode);
    }
    ~basic_ofbstream() override = default;

    // Opens with mode | out (see basic_bfilebuf for the modes); failing adds failbit, success
    // clears the state.
    void open(const std::string& path, openmode mode = std::ios_base::out)
    {
        if (file_.open(path, mode | std::ios_base::out))
            this->clear();
        else
            this->setstate(iobs_base::failbit);
    }
    bool is_open() const { return file_.is_open(); }
    // Writes out the buffered bits and closes the file; failing adds failbit.
    void close()
    {
        if (!file_.close()) this->setstate(iobs_base::failbit);
    }

    basic_bfilebuf<Order>* rdbuf() const { return const_cast<basic_bfilebuf<Order>*>(&file_); }

private:
    basic_bfilebuf<Order> file_;
};

} // namespace bpl
