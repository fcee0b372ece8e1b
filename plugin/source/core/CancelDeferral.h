#pragma once

#if defined(__unix__) || defined(__APPLE__)
 #include <pthread.h>
 #define NIMBREL_HAS_PTHREAD_CANCEL 1
#else
 #define NIMBREL_HAS_PTHREAD_CANCEL 0
#endif

namespace ov
{
// JACK's client library ends a client's process thread with an asynchronous pthread_cancel when
// the host closes (jalv at quit). A cancel that lands inside a noexcept function turns its forced
// unwind into std::terminate: jalv.gtk3 aborted at exit with "terminate called without an active
// exception", its JACK thread cancelled inside the drive stage. While this is in scope the thread
// cannot be cancelled; a cancel that arrived meanwhile ends it when the scope closes.
class ScopedCancelDeferral
{
public:
#if NIMBREL_HAS_PTHREAD_CANCEL
    // Deferred type, not only the disabled state: glibc 2.36 acts on a cancel signal sent just
    // before the state was disabled whenever the type is asynchronous (5 runs in 100 of the
    // cancel test aborted inside the drive stage with the state alone). Not noexcept: a cancel
    // signal already on its way may still land in here.
    ScopedCancelDeferral()
    {
        pthread_setcanceltype (PTHREAD_CANCEL_DEFERRED, &previousType);
        pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previousState);
    }

    // Where a pending cancel takes effect: the forced unwind must be free to leave from here.
    ~ScopedCancelDeferral() noexcept (false)
    {
        pthread_setcancelstate (previousState, nullptr);
        pthread_setcanceltype (previousType, nullptr);
    }
#else
    ScopedCancelDeferral() {}
#endif

    ScopedCancelDeferral (const ScopedCancelDeferral&) = delete;
    ScopedCancelDeferral& operator= (const ScopedCancelDeferral&) = delete;

private:
#if NIMBREL_HAS_PTHREAD_CANCEL
    int previousType = PTHREAD_CANCEL_DEFERRED;
    int previousState = PTHREAD_CANCEL_ENABLE;
#endif
};
} // namespace ov
