/*
 * Holds either a value or an error text, made through two factories; whether the optional is
 * filled decides which of the two it is.
 */
#pragma once
// A value or an error text: how failures cross module boundaries without exceptions.

#include <optional>
#include <string>
#include <utility>

namespace engine {

template <typename T>
class Result {
public:
    static Result ok(T value) { return Result(std::move(value), {}); }
    static Result fail(std::string error) { return Result(std::nullopt, std::move(error)); }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    // Check isOk() first: dereferencing an empty optional is undefined behaviour, and nothing here
    // throws.
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const std::string& error() const { return m_error; }

private:
    Result(std::optional<T> value, std::string error) : m_value(std::move(value)), m_error(std::move(error)) {}
    std::optional<T> m_value;
    std::string m_error;
};

}  // namespace engine
