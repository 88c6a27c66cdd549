/*
 * Swaps a context's state blocks with the thread's own, so routines that read thread state work on
 * the context. The same swap serves entry and exit of the guard. Reset and renew act on thread
 * state, so an idle context is swapped in first.
 */
#include "mixture/context.h"

#include <stdexcept>

#include "io/units.h"
#include "mixture/runner.h"

namespace mx {

Context::Context(const Mechanism& mech) : for_mechanism_(true), mechanism_blocks_(mech.blocks) {
    mv.blocks = mechanism_blocks_;
}

void Context::swap_with_thread() {
    units::swap_with_thread(io);
    mx::swap_with_thread(mv);
    mx::swap_with_thread(eq);
    mx::swap_with_thread(vq);
    mx::swap_with_thread(mix);
}

void Context::give_back_mechanism_blocks() {
    MvState mv0;
    if (for_mechanism_) mv0.blocks = mechanism_blocks_;
    mx::swap_with_thread(mv0);
}

// Every layer's state on this thread replaced by a fresh one.
void Context::reset_thread_state() {
    // This closes the files but keeps the folder; swapping in a fresh UnitState drops that too.
    units::reset();
    units::UnitState io0;
    units::swap_with_thread(io0);
    give_back_mechanism_blocks();
    EqState eq0;
    mx::swap_with_thread(eq0);
    VqState vq0;
    mx::swap_with_thread(vq0);
    clear_thread_state();  // without giving back its large arrays
}

void Context::renew_thread_state() {
    give_back_mechanism_blocks();
    vq_blocks = VqBlocks{};
}

template <class F>
void Context::with_own_state(F f) {
    if (in_use_here()) {
        f();
        return;
    }
    UseContext use(*this);
    f();
}

void Context::reset() {
    with_own_state([this] { reset_thread_state(); });
}

void Context::renew() {
    with_own_state([this] { renew_thread_state(); });
}

void Context::set_folder(const std::string& folder) {
    with_own_state([&] { units::set_folder(folder); });
}

UseContext::UseContext(Context& c) : c_(c) {
    std::thread::id none;
    // On failure the exchange loads the current owner into none, which picks the message.
    if (!c_.owner_.compare_exchange_strong(none, std::this_thread::get_id()))
        throw std::logic_error(none == std::this_thread::get_id() ? "context already in use"
                                                                  : "context in use on another thread");
    c_.swap_with_thread();
}

UseContext::~UseContext() {
    // Swapped back before release, or another thread could claim the context while it still holds
    // this thread's state.
    c_.swap_with_thread();
    c_.owner_.store(std::thread::id());
}

}  // namespace mx
