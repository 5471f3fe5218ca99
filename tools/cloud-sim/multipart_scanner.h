#pragma once
// A multipart/form-data body parsed as it arrives, in pieces of any size and
// in time linear in the body: only a delimiter's length of bytes is held back
// between pieces. A part keeps at most keptBytes of its content but records
// its true size. Pure; not thread-safe (one body, one thread).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloudsim {

struct FormPart {
    std::string name, filename, contentType, content;
    std::size_t size = 0;  // bytes received; content keeps at most kKeptPartBytes of them
};
inline constexpr std::size_t kKeptPartBytes = 32u << 20;

class MultipartScanner {
public:
    explicit MultipartScanner(std::string boundary, std::size_t keptBytes = kKeptPartBytes);

    // Takes the next piece of the body. False once the body is malformed
    // (error() says why); later pieces are then ignored.
    bool feed(std::string_view piece);
    // The closing delimiter was read.
    bool finished() const { return m_state == State::done; }
    const std::string& error() const { return m_error; }
    // The parts whose closing delimiter was read, in order.
    const std::vector<FormPart>& parts() const { return m_parts; }

    // The boundary parameter of a multipart/form-data Content-Type (quoted
    // or not); none when the type is another or names no boundary.
    static std::optional<std::string> boundaryOf(std::string_view contentType);

private:
    enum class State { preamble, afterDelimiter, headers, content, done, failed };
    // Each consumes what it can from m_pending starting at m_offset; false
    // when it needs more bytes.
    bool scanDelimiter();
    bool scanAfterDelimiter();
    bool scanHeaders();
    bool scanContent();
    void keep(std::string_view bytes);
    void fail(std::string why);

    std::string m_delimiter;  // CRLF "--" boundary
    std::size_t m_keptBytes;
    State m_state = State::preamble;
    std::string m_pending;  // bytes not yet consumed, from m_offset
    std::size_t m_offset = 0;
    FormPart m_current;
    std::vector<FormPart> m_parts;
    std::string m_error;
};

}  // namespace cloudsim
