#pragma once
// Success or an error text for operations that give back no value; the
// counterpart of engine::Result<T>. Plain value type, any thread.

#include <string>
#include <utility>

namespace quarn {

class Status {
public:
    static Status ok() { return Status({}); }
    static Status fail(std::string error) {
        return Status(error.empty() ? std::string("unknown error") : std::move(error));
    }

    bool isOk() const { return m_error.empty(); }
    explicit operator bool() const { return isOk(); }
    const std::string& error() const { return m_error; }

private:
    explicit Status(std::string error) : m_error(std::move(error)) {}
    std::string m_error;
};

}  // namespace quarn
