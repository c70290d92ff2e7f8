// Sanitizer builds switch fibers with Boost.Context's ucontext flavour (the one that tells
// AddressSanitizer about each stack switch). That flavour keeps each thread's running context in
// a record that the Boost.Context library defines only when it is itself built for ucontext;
// Debian's is built for fcontext, so the record is defined here for those builds.
#if defined(BOOST_USE_UCONTEXT)
#include <boost/context/fiber.hpp>

#include <memory>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
  // A thread starts in its own (main) context, which lives as long as the thread.
  thread_local const std::unique_ptr<fiber_activation_record> main_context =
      std::make_unique<fiber_activation_record>();
  thread_local fiber_activation_record* running = main_context.get();
  return running;
}

}  // namespace boost::context::detail
#endif
