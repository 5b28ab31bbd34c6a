#pragma once

#include <streambuf>

#include "update/files/file_moves.h"

namespace vev::launcher {

// A stream buffer that hands what a std::ostream writes to an OutputFile: writers made for
// streams then fail with the system's reason for a failed write (out.error(), a full disk above
// all), which a file stream does not keep. OutputFile buffers, so this one does not.
class OutputFileBuffer : public std::streambuf {
public:
    explicit OutputFileBuffer(OutputFile& out) : out_(out) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return out_.write(&byte, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        return out_.write(data, static_cast<std::size_t>(count)) ? count : 0;
    }

private:
    OutputFile& out_;
};

} // namespace vev::launcher
