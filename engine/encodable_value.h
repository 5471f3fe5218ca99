#pragma once
// The value type that travels on method channels: null, bool, int32, int64,
// double, string, bytes, typed numeric lists, lists and maps. Plain data with
// value semantics; safe to copy between threads.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;
using Bytes = std::vector<uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Bytes,
                                      std::vector<int32_t>, std::vector<int64_t>, std::vector<double>,
                                      EncodableList, EncodableMap>;

// Holds the variant rather than deriving from it: a recursive variant type's
// own comparison operators cannot be resolved in C++20.
class EncodableValue {
public:
    EncodableValue() = default;
    template <typename T>
        requires(!std::same_as<std::remove_cvref_t<T>, EncodableValue> &&
                 std::constructible_from<EncodableVariant, T &&>)
    EncodableValue(T&& value) : m_value(std::forward<T>(value)) {}
    // A string literal would otherwise pick bool.
    EncodableValue(const char* text) : m_value(std::string(text)) {}

    const EncodableVariant& variant() const { return m_value; }
    EncodableVariant& variant() { return m_value; }
    size_t index() const { return m_value.index(); }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&m_value);
    }
    template <typename T>
    T* getIf() {
        return std::get_if<T>(&m_value);
    }

    // Integers arrive as int32 when they fit; this reads either width.
    std::optional<int64_t> asInt64() const {
        if (auto v = getIf<int32_t>()) return *v;
        if (auto v = getIf<int64_t>()) return *v;
        return std::nullopt;
    }

    // Map lookup by string key; null when absent or when this is not a map.
    const EncodableValue* find(const std::string& key) const;

    std::optional<std::string> stringAt(const std::string& key) const {
        auto v = find(key);
        if (!v) return std::nullopt;
        if (auto s = v->getIf<std::string>()) return *s;
        return std::nullopt;
    }
    std::optional<int64_t> intAt(const std::string& key) const {
        auto v = find(key);
        return v ? v->asInt64() : std::nullopt;
    }
    std::optional<bool> boolAt(const std::string& key) const {
        auto v = find(key);
        if (!v) return std::nullopt;
        if (auto b = v->getIf<bool>()) return *b;
        return std::nullopt;
    }

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.m_value == b.m_value; }
    friend bool operator<(const EncodableValue& a, const EncodableValue& b) { return a.m_value < b.m_value; }

private:
    EncodableVariant m_value;
};

inline const EncodableValue* EncodableValue::find(const std::string& key) const {
    auto map = getIf<EncodableMap>();
    if (!map) return nullptr;
    auto it = map->find(EncodableValue(key));
    return it == map->end() ? nullptr : &it->second;
}

}  // namespace engine
