#pragma once

// The step from the typed services to one body: `bind<Services, body,
// &Services::a, &Services::b>()` is a table body that calls `body` with the
// arguments and exactly those members, in that order. A body that asks for a
// member of another type, or for one the services lack, does not compile.
// The body's own type still decides where it runs (see command.hpp): one that
// ends in a Respond answers later, one that returns an awaitable runs on the
// runtime, any other answers at once.

#include <asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "command/command.hpp"

namespace command {

namespace bound {

// What a body gets for `member`.
template <class Services, auto member>
using Member = decltype(std::declval<const Services&>().*member);

template <class Services, auto body, auto... members>
Answer now(const Args& args, const Services& services) {
  return body(args, services.*members...);
}

template <class Services, auto body, auto... members>
void later(const Args& args, const Services& services, Respond respond) {
  body(args, services.*members..., std::move(respond));
}

template <class Services, auto body, auto... members>
asio::awaitable<Answer> task(Args args, const Services& services) {
  return body(std::move(args), services.*members...);
}

}  // namespace bound

template <class Services, auto body, auto... members>
Body<Services> bind() {
  using Function = decltype(body);
  constexpr bool answers_later =
      std::is_invocable_v<Function, const Args&, bound::Member<Services, members>..., Respond>;
  constexpr bool takes_them =
      std::is_invocable_v<Function, Args, bound::Member<Services, members>...>;
  static_assert(answers_later || takes_them,
                "the body takes other services than the ones its row names");
  if constexpr (answers_later) {
    return Body<Services>(&bound::later<Services, body, members...>);
  } else if constexpr (std::is_same_v<std::invoke_result_t<Function, Args,
                                                           bound::Member<Services, members>...>,
                                      asio::awaitable<Answer>>) {
    return Body<Services>(&bound::task<Services, body, members...>);
  } else {
    return Body<Services>(&bound::now<Services, body, members...>);
  }
}

}  // namespace command
