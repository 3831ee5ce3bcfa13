#pragma once
// How a record class describes its table to the tracking SDK's SQLite layer: the table's name
// (the class's simple name), a full name for the mapping cache, and one column per property in
// declaration order with its type and accessors. A record class T provides
//
//   static const Tarnwell::TableDescriptor& Table();
//
// built with TableDescriptor::Of<T>("Name", "Namespace.Name").Column<&T::field>("field")...
// Properties may be std::int32_t, std::int64_t, bool, double, float, std::string or
// std::optional<std::string> (a text that may be null).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Tarnwell {

// A statement argument or a property value: null, bool, int32, int64, float, double or text.
// An enumeration is passed as its numeric value (SqlArg).
using SqlValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string>;

template <class E>
    requires std::is_enum_v<E>
SqlValue SqlArg(E e) {
    return static_cast<std::int32_t>(e);
}

enum class ColumnType { Int32, Int64, Bool, Double, Float, Text };

// A value converted to a property's type by culture-independent rules; a text that does not
// read as the type throws std::invalid_argument.
namespace convert {
std::int64_t ToInt64(const SqlValue& v);
double ToDouble(const SqlValue& v);
bool ToBool(const SqlValue& v);
std::string ToText(const SqlValue& v);
}  // namespace convert

struct ColumnDescriptor {
    std::string name;
    ColumnType type;
    SqlValue (*get)(const void* obj);
    void (*set)(void* obj, const SqlValue& value);  // std::monostate stores the empty value
};

class TableDescriptor {
public:
    std::string name;
    std::string fullName;
    std::vector<ColumnDescriptor> columns;
    std::shared_ptr<void> (*create)() = nullptr;

    template <class T>
    class Builder;

    template <class T>
    static Builder<T> Of(std::string tableName, std::string tableFullName) {
        TableDescriptor d;
        d.name = std::move(tableName);
        d.fullName = std::move(tableFullName);
        d.create = [] { return std::static_pointer_cast<void>(std::make_shared<T>()); };
        return Builder<T>(std::move(d));
    }

    template <auto Member>
    static ColumnDescriptor MakeColumn(std::string columnName);

private:
    template <class M>
    struct MemberTraits;
    template <class C, class M>
    struct MemberTraits<M C::*> {
        using Class = C;
        using Type = M;
    };
};

template <auto Member>
ColumnDescriptor TableDescriptor::MakeColumn(std::string columnName) {
    using Traits = MemberTraits<decltype(Member)>;
    using C = typename Traits::Class;
    using M = typename Traits::Type;
    ColumnDescriptor c;
    c.name = std::move(columnName);
    if constexpr (std::is_same_v<M, std::int32_t>) c.type = ColumnType::Int32;
    else if constexpr (std::is_same_v<M, std::int64_t>) c.type = ColumnType::Int64;
    else if constexpr (std::is_same_v<M, bool>) c.type = ColumnType::Bool;
    else if constexpr (std::is_same_v<M, double>) c.type = ColumnType::Double;
    else if constexpr (std::is_same_v<M, float>) c.type = ColumnType::Float;
    else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) c.type = ColumnType::Text;
    else static_assert(sizeof(M) == 0, "unsupported column type");
    c.get = [](const void* obj) -> SqlValue {
        const M& m = static_cast<const C*>(obj)->*Member;
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            if (!m) return std::monostate{};
            return *m;
        } else {
            return m;
        }
    };
    c.set = [](void* obj, const SqlValue& v) {
        M& m = static_cast<C*>(obj)->*Member;
        const bool none = std::holds_alternative<std::monostate>(v);
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            if (none) m.reset();
            else m = convert::ToText(v);
        } else if constexpr (std::is_same_v<M, std::string>) {
            m = none ? std::string() : convert::ToText(v);
        } else if constexpr (std::is_same_v<M, bool>) {
            m = none ? false : convert::ToBool(v);
        } else if constexpr (std::is_floating_point_v<M>) {
            m = none ? M{} : static_cast<M>(convert::ToDouble(v));
        } else {
            m = none ? M{} : static_cast<M>(convert::ToInt64(v));
        }
    };
    return c;
}

template <class T>
class TableDescriptor::Builder {
public:
    explicit Builder(TableDescriptor d) : d_(std::move(d)) {}
    template <auto Member>
    Builder&& Column(std::string columnName) && {
        d_.columns.push_back(TableDescriptor::MakeColumn<Member>(std::move(columnName)));
        return std::move(*this);
    }
    operator TableDescriptor() && { return std::move(d_); }

private:
    TableDescriptor d_;
};

}  // namespace Tarnwell
