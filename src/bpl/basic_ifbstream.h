#pragma once
// An input bit stream on a file: owns its file buffer; open and close.

#include "bpl/basic_bfilebuf.h"
#include "bpl/basic_ibstream.h"

#include <string>

namespace bpl {

template <class Order>
class basic_ifbstream : public basic_ibstream<Order> {
public:
    using openmode = iobs_base::openmode;

    basic_ifbstream() : basic_ibstream<Order>(&file_) {}
    explicit basic_ifbstream(const std::string& path, openmode mode = std::ios_base::in) : basic_ifbstream()
    {
        open(path, mode);
    }
    ~basic_ifbstream() override = default;

    // Opens with mode | in; failing adds failbit, success clears the state.
    void open(const std::string& path, openmode mode = std::ios_base::in)
    {
        if (file_.open(path, mode | std::ios_base::in))
            this->clear();
        else
            this->setstate(iobs_base::failbit);
    }
    bool is_open() const { return file_.is_open(); }
    void close()
    {
        if (!file_.close()) this->setstate(iobs_base::failbit);
    }

    basic_bfilebuf<Order>* rdbuf() const { return const_cast<basic_bfilebuf<Order>*>(&file_); }

private:
    basic_bfilebuf<Order> file_;
};

} // namespace bpl
