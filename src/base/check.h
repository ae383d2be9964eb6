#ifndef RELJOINER_BASE_CHECK_H_
#define RELJOINER_BASE_CHECK_H_

// RELJOINER_DCHECK(condition): a contract (a REQUIRES of a header) checked
// where RELJOINER_DEBUG_CHECKS is defined (Debug builds and the sanitizer
// build of the tests), and compiled to nothing elsewhere: the condition is
// then not evaluated, so a check costs a release build nothing and must
// have no effect of its own.
//
// RELJOINER_DCHECK_LT(a, b), _LE and _EQ: the same for a comparison of two
// integers, and the message shows both values.
//
// A failed check is a bug in the program, not a failure of the run: it
// names the broken contract on standard error and aborts, so that tests
// and the fuzzer stop at the caller that broke it.

namespace reljoiner::check_detail {

[[noreturn]] void contractBroken(const char* condition, const char* file, int line) noexcept;
[[noreturn]] void comparisonBroken(const char* comparison, unsigned long long a,
                                   unsigned long long b, const char* file, int line) noexcept;

}  // namespace reljoiner::check_detail

#ifdef RELJOINER_DEBUG_CHECKS
#define RELJOINER_DCHECK(condition)   \
  ((condition) ? static_cast<void>(0) \
               : ::reljoiner::check_detail::contractBroken(#condition, __FILE__, __LINE__))
#define RELJOINER_DCHECK_OP(op, a, b)                                    \
  ((a)op(b) ? static_cast<void>(0)                                       \
            : ::reljoiner::check_detail::comparisonBroken(               \
                  #a " " #op " " #b, static_cast<unsigned long long>(a), \
                  static_cast<unsigned long long>(b), __FILE__, __LINE__))
#else
#define RELJOINER_DCHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#define RELJOINER_DCHECK_OP(op, a, b) static_cast<void>(sizeof(static_cast<bool>((a)op(b))))
#endif
#define RELJOINER_DCHECK_LT(a, b) RELJOINER_DCHECK_OP(<, a, b)
#define RELJOINER_DCHECK_LE(a, b) RELJOINER_DCHECK_OP(<=, a, b)
#define RELJOINER_DCHECK_EQ(a, b) RELJOINER_DCHECK_OP(==, a, b)

#endif  // RELJOINER_BASE_CHECK_H_
