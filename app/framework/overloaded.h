#pragma once
// One visitor made of several lambdas, for std::visit over a variant:
//   std::visit(fw::Overloaded{[](const A&) {...}, [](const B&) {...}}, value);

namespace fw {

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace fw
