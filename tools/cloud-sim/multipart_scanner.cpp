/*
 * Splits a multipart/form-data body into its parts with a state machine that accepts cuts at
 * arbitrary points. Received bytes collect in m_pending, and feed runs the scan step of the
 * current state until a step needs more input or the body ends or fails. A caller takes the
 * boundary from boundaryOf, builds a scanner with it, feeds the body and then asks finished, since
 * a true result from feed does not mean that the body was complete.
 */
#include "tools/cloud-sim/multipart_scanner.h"

#include <algorithm>
#include <cctype>

namespace cloudsim {

namespace {

// Limits what is buffered while a part's blank line has not yet arrived.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The lambda takes unsigned char since std::tolower is undefined for most
// negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of parameter `name` in "type; a=1; b=\"x y\"" (quoted values
// unescaped); none when absent.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    std::size_t at = header.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = trimmed(header.substr(at + 1));
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = trimmed(rest.substr(0, equals));
        rest = trimmed(rest.substr(equals + 1));
        std::string value;
        std::size_t end = 0;
        if (!rest.empty() && rest.front() == '"') {
            end = 1;
            for (; end < rest.size() && rest[end] != '"'; ++end) {
                if (rest[end] == '\\' && end + 1 < rest.size()) ++end;
                value += rest[end];
            }
            if (end == rest.size()) return std::nullopt;  // unterminated quote
            ++end;
        } else {
            end = std::min(rest.find(';'), rest.size());
            value = std::string(trimmed(rest.substr(0, end)));
        }
        if (equalsIgnoringCase(key, name)) return value;
        // The search starts behind the value, so a semicolon inside quotes does not split it: for
        // name="a;b"; filename=x the value ends at offset 5 of rest, and the next semicolon is
        // found there.
        const std::size_t next = rest.find(';', end);
        if (next == std::string_view::npos) return std::nullopt;
        // rest is still a view into header, so the pointer distance gives its position there.
        at = static_cast<std::size_t>(rest.data() - header.data()) + next;
    }
    return std::nullopt;
}

}  // namespace

MultipartScanner::MultipartScanner(std::string boundary, std::size_t keptBytes)
    : m_delimiter("\r\n--" + boundary), m_keptBytes(keptBytes), m_pending("\r\n") {
    // The leading CRLF lets the first delimiter, at the very start of the
    // body, be found like every later one.
}

std::optional<std::string> MultipartScanner::boundaryOf(std::string_view contentType) {
    const std::string_view type = trimmed(contentType.substr(0, contentType.find(';')));
    if (!equalsIgnoringCase(type, "multipart/form-data")) return std::nullopt;
    auto boundary = parameter(contentType, "boundary");
    // RFC 2046: 1 to 70 characters.
    if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    return boundary;
}

bool MultipartScanner::feed(std::string_view piece) {
    if (m_state == State::failed) return false;
    if (m_state == State::done) return true;  // the epilogue is ignored
    m_pending.append(piece);
    bool progressed = true;
    while (progressed) {
        switch (m_state) {
            case State::preamble:
                progressed = scanDelimiter();
                break;
            case State::afterDelimiter:
                progressed = scanAfterDelimiter();
                break;
            case State::headers:
                progressed = scanHeaders();
                break;
            case State::content:
                progressed = scanContent();
                break;
            case State::done:
            case State::failed:
                progressed = false;
                break;
        }
    }
    // Erasing once per call, not after each step, avoids shifting the buffer for every part found.
    // m_offset must return to zero with it, because it counts from the start of m_pending.
    m_pending.erase(0, m_offset);
    m_offset = 0;
    if (m_state == State::done) m_pending.clear();
    return m_state != State::failed;
}

// Without a match the last m_delimiter.size() - 1 bytes stay. With boundary XY the delimiter has 6
// bytes, so of 10 pending bytes 5 are dropped and 5 are searched again with the next piece.
bool MultipartScanner::scanDelimiter() {
    const std::string_view pending = std::string_view(m_pending).substr(m_offset);
    const std::size_t at = pending.find(m_delimiter);
    if (at == std::string_view::npos) {
        // Skip the preamble, but not what may be the start of a delimiter.
        if (pending.size() >= m_delimiter.size()) m_offset += pending.size() - (m_delimiter.size() - 1);
        return false;
    }
    m_offset += at + m_delimiter.size();
    m_state = State::afterDelimiter;
    return true;
}

bool MultipartScanner::scanAfterDelimiter() {
    const std::string_view pending = std::string_view(m_pending).substr(m_offset);
    // Both bytes are needed to tell the closing delimiter from one that opens another part, and a
    // piece may end between them.
    if (pending.size() < 2) return false;
    m_offset += 2;
    if (pending.substr(0, 2) == "--") {
        m_state = State::done;
    } else if (pending.substr(0, 2) == "\r\n") {
        m_current = FormPart{};
        m_state = State::headers;
    } else {
        fail("a delimiter is followed by neither CRLF nor \"--\"");
    }
    return true;
}

bool MultipartScanner::scanHeaders() {
    const std::string_view pending = std::string_view(m_pending).substr(m_offset);
    // A part without headers has its blank line at once.
    std::size_t end = pending.rfind("\r\n", 0) == 0 ? 0 : pending.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (pending.size() > kMaxHeaderBytes) fail("a part's headers are too long");
        return pending.size() > kMaxHeaderBytes;
    }
    const std::string_view headers = pending.substr(0, end);
    // The blank line is consumed with the headers: "A: b" and two CRLFs give end 4 and advance by
    // 8, while a part without headers advances by 2. The headers view stays valid because only
    // feed erases from m_pending.
    m_offset += end == 0 ? 2 : end + 4;
    std::optional<std::string> name;
    for (std::size_t start = 0; start < headers.size();) {
        const std::size_t stop = std::min(headers.find("\r\n", start), headers.size());
        const std::string_view line = headers.substr(start, stop - start);
        start = stop + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fail("a part's header line has no colon");
            return true;
        }
        const std::string_view key = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(key, "Content-Disposition")) {
            if (!equalsIgnoringCase(trimmed(value.substr(0, value.find(';'))), "form-data")) {
                fail("a part is not form-data");
                return true;
            }
            name = parameter(value, "name");
            // An absent filename is stored as empty text, whereas an absent name leaves the
            // optional unset and fails the part below. An empty quoted name passes.
            m_current.filename = parameter(value, "filename").value_or("");
        } else if (equalsIgnoringCase(key, "Content-Type")) {
            m_current.contentType = std::string(value);
        }
    }
    if (!name) {
        fail("a part has no name");
        return true;
    }
    m_current.name = std::move(*name);
    m_state = State::content;
    return true;
}

bool MultipartScanner::scanContent() {
    const std::string_view pending = std::string_view(m_pending).substr(m_offset);
    const std::size_t at = pending.find(m_delimiter);
    if (at == std::string_view::npos) {
        // All but what may be the start of the delimiter is content.
        if (pending.size() >= m_delimiter.size()) {
            const std::size_t sure = pending.size() - (m_delimiter.size() - 1);
            keep(pending.substr(0, sure));
            m_offset += sure;
        }
        return false;
    }
    // The CRLF before the dashes belongs to the delimiter, so it is left out of the content and
    // its size.
    keep(pending.substr(0, at));
    m_offset += at + m_delimiter.size();
    m_parts.push_back(std::move(m_current));
    m_current = FormPart{};
    m_state = State::afterDelimiter;
    return true;
}

// With m_keptBytes at 10 and 8 bytes already kept, a run of 5 adds 2 to content but 5 to size.
void MultipartScanner::keep(std::string_view bytes) {
    m_current.size += bytes.size();
    if (m_current.content.size() < m_keptBytes)
        m_current.content.append(bytes.substr(0, m_keptBytes - m_current.content.size()));
}

// Only records the failure, so the calling step must still return, with true, to let feed's loop
// reach the failed state. feed refuses later pieces, which keeps the first reason in place.
void MultipartScanner::fail(std::string why) {
    m_state = State::failed;
    m_error = std::move(why);
}

}  // namespace cloudsim
