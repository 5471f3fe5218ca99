/*
 * Turns EncodableValue trees, method calls and reply envelopes into bytes and back. Writer appends
 * to a caller's buffer, recursing through value() and the alternative() overload for the type
 * held; Reader walks a borrowed byte range with a cursor and rebuilds the same shapes. A failed
 * read returns false and leaves its reason in the Reader, so the decode functions chain reads with
 * && and fetch the error once. They also insist that the input is used up to its last byte.
 */
#include "engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace engine {
namespace {

class Writer {
public:
    explicit Writer(Bytes& out) : m_out(out) {}

    void byte(uint8_t b) { m_out.push_back(b); }
    void type(WireType t) { byte(static_cast<uint8_t>(t)); }

    // Writes seven bits at a time, lowest group first, with the high bit set while more follow:
    // 300 becomes AC 02. The do-while lets zero come out as a single 00 byte.
    void size(size_t n) {
        uint64_t v = n;
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            byte(v ? (b | 0x80) : b);
        } while (v);
    }

    // Appends the number's own bytes, lowest first on either kind of host: int32 1 becomes 01 00
    // 00 00. A big-endian host holds them the other way round, so there they are pushed in
    // reverse.
    template <typename T>
    void fixed(T value) {
        static_assert(std::is_arithmetic_v<T>);
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T); ++i) byte(raw[sizeof(T) - 1 - i]);
        } else {
            m_out.insert(m_out.end(), raw, raw + sizeof(T));
        }
    }

    void raw(const void* data, size_t n) {
        auto p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + n);
    }

    void text(const std::string& s) {
        size(s.size());
        raw(s.data(), s.size());
    }

    template <typename T>
    void numbers(const std::vector<T>& list) {
        size(list.size());
        for (T v : list) fixed(v);
    }

    // The type held picks the overload, and the list and map overloads call back here for their
    // elements. A type added to the variant needs an overload below and a matching case in
    // Reader::value.
    void value(const EncodableValue& v) {
        std::visit([this](const auto& x) { this->alternative(x); }, v.variant());
    }

private:
    void alternative(std::monostate) { type(WireType::Null); }
    void alternative(bool b) { type(b ? WireType::True : WireType::False); }
    void alternative(int32_t v) {
        type(WireType::Int32);
        fixed(v);
    }
    // An int64 holding 7 goes out in the Int32 form, five bytes with its type byte; 2147483648,
    // one past the int32 maximum, keeps the Int64 form and takes nine.
    void alternative(int64_t v) {
        // The receiving handlers expect int32 for any integer that fits.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
            alternative(static_cast<int32_t>(v));
            return;
        }
        type(WireType::Int64);
        fixed(v);
    }
    void alternative(double v) {
        type(WireType::Double);
        fixed(v);
    }
    void alternative(const std::string& s) {
        type(WireType::String);
        text(s);
    }
    void alternative(const Bytes& b) {
        type(WireType::Bytes);
        size(b.size());
        raw(b.data(), b.size());
    }
    void alternative(const std::vector<int32_t>& l) {
        type(WireType::Int32List);
        numbers(l);
    }
    void alternative(const std::vector<int64_t>& l) {
        type(WireType::Int64List);
        numbers(l);
    }
    void alternative(const std::vector<double>& l) {
        type(WireType::DoubleList);
        numbers(l);
    }
    void alternative(const EncodableList& l) {
        type(WireType::List);
        size(l.size());
        for (const auto& e : l) value(e);
    }
    // The size counts pairs, not values, and each key comes directly before its value;
    // Reader::value depends on both.
    void alternative(const EncodableMap& m) {
        type(WireType::Map);
        size(m.size());
        for (const auto& [k, e] : m) {
            value(k);
            value(e);
        }
    }

    // Borrowed: the buffer must outlive the Writer, and writing adds after whatever it already
    // holds.
    Bytes& m_out;
};

// Keeps m_pos at or below m_size: a read compares what it needs with remaining() before it moves
// the cursor, so the subtraction in remaining() cannot wrap. The input bytes are borrowed and must
// stay alive while the Reader is in use.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    // Returns false so that a caller can fail and return in one statement. The first reason wins,
    // with the offset where it arose, so an outer read cannot cover up the inner cause. The added
    // offset also keeps the text non-empty, which failed() relies on.
    bool fail(std::string why) {
        if (m_error.empty()) m_error = std::move(why) + " at offset " + std::to_string(m_pos);
        return false;
    }

    bool byte(uint8_t& out) {
        if (remaining() < 1) return fail("unexpected end of data");
        out = m_data[m_pos++];
        return true;
    }

    // Takes at most five bytes, which can carry 35 bits, so the 32-bit test is still needed: FF FF
    // FF FF 0F gives 4294967295 and passes, while FF FF FF FF 1F is refused. A fifth byte that
    // announces a sixth ends the loop as too long. Padded forms such as 80 00 are accepted, here
    // as 0.
    bool size(size_t& out) {
        uint64_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b = 0;
            if (!byte(b)) return false;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                if (v > std::numeric_limits<uint32_t>::max()) return fail("size out of range");
                out = static_cast<size_t>(v);
                return true;
            }
        }
        return fail("size too long");
    }

    // Copies through memcpy rather than casting the pointer, because the cursor may stand at an
    // address not aligned for T. The cursor moves only when the whole number is there.
    template <typename T>
    bool fixed(T& out) {
        if (remaining() < sizeof(T)) return fail("unexpected end of data");
        uint8_t raw[sizeof(T)];
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T); ++i) raw[i] = m_data[m_pos + sizeof(T) - 1 - i];
        } else {
            std::memcpy(raw, m_data + m_pos, sizeof(T));
        }
        std::memcpy(&out, raw, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }

    bool text(std::string& out) {
        size_t n;
        if (!size(n)) return false;
        // Compared with what is left, not as m_pos + n against m_size, since that sum could wrap
        // where size_t has 32 bits.
        if (n > remaining()) return fail("string longer than data");
        out.assign(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return true;
    }

    template <typename T>
    bool numbers(std::vector<T>& out) {
        // The test below divides the bytes left instead of multiplying n, so a huge n cannot
        // overflow it: with 20 bytes left, two doubles pass and three are refused.
        size_t n;
        if (!size(n)) return false;
        // Check before allocating so a forged size cannot ask for gigabytes.
        if (n > remaining() / sizeof(T)) return fail("list longer than data");
        out.resize(n);
        for (auto& v : out)
            if (!fixed(v)) return false;
        return true;
    }

    // The depth counts the lists and maps around this value: callers start at 0 and each child
    // gets one more. Only List and Map test it, so 256 containers inside one another are read and
    // the 257th is refused, while a plain value in the innermost one still passes. The result is
    // assigned once the value is complete, so a failure leaves out as it was.
    bool value(EncodableValue& out, int depth) {
        uint8_t tag = 0;
        if (!byte(tag)) return false;
        // WireType has a fixed underlying type, so casting an arbitrary byte to it is well
        // defined; a tag without a case leaves the switch and fails at the end.
        switch (static_cast<WireType>(tag)) {
            case WireType::Null: out = EncodableValue(); return true;
            case WireType::True: out = true; return true;
            case WireType::False: out = false; return true;
            case WireType::Int32: {
                int32_t v = 0;
                if (!fixed(v)) return false;
                out = v;
                return true;
            }
            case WireType::Int64: {
                int64_t v = 0;
                if (!fixed(v)) return false;
                // Read as the writer would have written it: an integer that
                // fits is an int32, so a handler finds it where it looks and
                // a map key 7 is one key whichever width it came in.
                if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                    out = static_cast<int32_t>(v);
                else
                    out = v;
                return true;
            }
            case WireType::Double: {
                double v = 0;
                if (!fixed(v)) return false;
                out = v;
                return true;
            }
            case WireType::String: {
                std::string s;
                if (!text(s)) return false;
                out = std::move(s);
                return true;
            }
            case WireType::Bytes: {
                size_t n;
                if (!size(n)) return false;
                if (n > remaining()) return fail("bytes longer than data");
                out = Bytes(m_data + m_pos, m_data + m_pos + n);
                m_pos += n;
                return true;
            }
            case WireType::Int32List: return typedList<int32_t>(out);
            case WireType::Int64List: return typedList<int64_t>(out);
            case WireType::DoubleList: return typedList<double>(out);
            case WireType::List: {
                if (depth >= kMaxNestingDepth) return fail("nesting too deep");
                size_t n;
                if (!size(n)) return false;
                // Every element takes at least one byte.
                if (n > remaining()) return fail("list longer than data");
                EncodableList list(n);
                for (auto& e : list)
                    if (!value(e, depth + 1)) return false;
                out = std::move(list);
                return true;
            }
            case WireType::Map: {
                if (depth >= kMaxNestingDepth) return fail("nesting too deep");
                size_t n;
                if (!size(n)) return false;
                // A key and its value take at least one byte each: with 5 bytes left, two pairs
                // may follow and a size of three is refused before any pair is read.
                if (n > remaining() / 2) return fail("map longer than data");
                EncodableMap map;
                for (size_t i = 0; i < n; ++i) {
                    EncodableValue k, v;
                    if (!value(k, depth + 1) || !value(v, depth + 1)) return false;
                    // When a key comes twice the later value wins, so the map can end up with
                    // fewer than n entries.
                    map.insert_or_assign(std::move(k), std::move(v));
                }
                out = std::move(map);
                return true;
            }
        }
        return fail("unknown type byte " + std::to_string(tag));
    }

private:
    template <typename T>
    bool typedList(EncodableValue& out) {
        std::vector<T> list;
        if (!numbers(list)) return false;
        out = std::move(list);
        return true;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

Bytes encodeValue(const EncodableValue& value) {
    Bytes out;
    Writer(out).value(value);
    return out;
}

// The input must be exactly one value: the single byte 00 gives null, while 00 00 fails because a
// byte is left over.
Result<EncodableValue> decodeValue(const uint8_t* data, size_t size) {
    Reader r(data, size);
    EncodableValue v;
    if (!r.value(v, 0)) return Result<EncodableValue>::fail(r.error());
    if (!r.atEnd()) return Result<EncodableValue>::fail("trailing bytes after value");
    return Result<EncodableValue>::ok(std::move(v));
}

Bytes encodeMethodCall(const MethodCall& call) {
    Bytes out;
    Writer w(out);
    w.text(call.method);
    w.value(call.arguments);
    return out;
}

Result<MethodCall> decodeMethodCall(const uint8_t* data, size_t size) {
    Reader r(data, size);
    MethodCall call;
    // The order matters: the arguments begin where the name ends, and a name that fails to read
    // stops the chain before they are tried.
    if (!r.text(call.method) || !r.value(call.arguments, 0)) return Result<MethodCall>::fail(r.error());
    if (!r.atEnd()) return Result<MethodCall>::fail("trailing bytes after method call");
    return Result<MethodCall>::ok(std::move(call));
}

MethodReply MethodReply::success(EncodableValue value) {
    MethodReply r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodReply MethodReply::error(std::string code, std::string message, EncodableValue details) {
    MethodReply r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

// Relies on NotImplemented being the default kind in MethodReply.
MethodReply MethodReply::notImplemented() { return MethodReply{}; }

Bytes encodeSuccessEnvelope(const EncodableValue& value) {
    Bytes out;
    Writer w(out);
    w.byte(0);
    w.value(value);
    return out;
}

Bytes encodeErrorEnvelope(const std::string& code, const std::string& message, const EncodableValue& details) {
    Bytes out;
    Writer w(out);
    w.byte(1);
    w.text(code);
    w.text(message);
    w.value(details);
    return out;
}

Bytes encodeReply(const MethodReply& reply) {
    switch (reply.kind) {
        case MethodReply::Kind::Success: return encodeSuccessEnvelope(reply.value);
        case MethodReply::Kind::Error: return encodeErrorEnvelope(reply.errorCode, reply.errorMessage, reply.errorDetails);
        // Empty bytes cannot be mistaken for another reply, since both envelopes hold at least
        // their tag byte.
        case MethodReply::Kind::NotImplemented: return {};
    }
    return {};
}

MethodReply decodeReply(const uint8_t* data, size_t size) {
    if (size == 0) return MethodReply::notImplemented();
    Reader r(data, size);
    uint8_t tag = 0;
    // The result can be ignored: the size is at least 1 here, so this read cannot fail.
    r.byte(tag);
    if (tag == 0) {
        EncodableValue v;
        if (r.value(v, 0) && r.atEnd()) return MethodReply::success(std::move(v));
    } else if (tag == 1) {
        std::string code, message;
        EncodableValue details;
        if (r.text(code) && r.text(message) && r.value(details, 0) && r.atEnd())
            return MethodReply::error(std::move(code), std::move(message), std::move(details));
    } else {
        r.fail("unknown envelope tag " + std::to_string(tag));
    }
    // Without a recorded failure, every read succeeded and only atEnd() was false. For example 00
    // 00 00 is the success tag, a null and one byte too many, reported at offset 2.
    if (!r.failed()) r.fail("trailing bytes after reply");
    return MethodReply::error(kMalformedReplyCode, r.error());
}

}  // namespace engine
