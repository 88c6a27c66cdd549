#pragma once
// All mutable state of the library for one line of work: the unit registry,
// the mechanism blocks, the interface and solver blocks with the solver's
// kept values and caches, and CIEQVQ's work arrays.
//
// Each thread has a state of its own, which the routines read directly (the
// blocks are members of thread_local structs, so EP[n] costs what it always
// did). A context is a complete state held apart; UseContext exchanges it
// with the thread's for the guard's lifetime, so while a context is in use
// its contents live on that thread and its members hold what the thread had
// before. A thread that installs nothing works on its own default state.
#include <atomic>
#include <string>
#include <thread>

#include "eqlib/state.h"
#include "io/unit_state.h"
#include "mixture/state.h"
#include "mvlib/state.h"
#include "vqlib/state.h"

namespace mx {

struct Mechanism;

class Context {
public:
    Context() = default;
    // A context for work on `mech`: it holds the mechanism's blocks from the
    // start, and every reset gives them back, so the library's routines run
    // on a copy of the mechanism's work arrays once the context is in use.
    explicit Context(const Mechanism& mech);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A fresh context: files closed (after a flush), captures and folder
    // dropped, every block, kept value and cache back to its start (the
    // mechanism's blocks for a context made for one). In use on this thread
    // or not, it is this context that is reset; in use on another thread,
    // std::logic_error.
    void reset();

    // The same results as after reset() for the next computation, at less
    // cost: the solver's blocks and every value it keeps from problem to
    // problem back to their start, and the mechanism's blocks given back;
    // the rest stays: files and captures, buffers, caches (each used only
    // while its key holds bit for bit), the interface's kept values and
    // CIEQVQ's work arrays (a call writes every entry it reads first).
    void renew();

    // The folder its relative file names are taken from ("" = the working directory).
    void set_folder(const std::string& folder);

private:
    friend class UseContext;
    void swap_with_thread();
    void reset_thread_state();
    void renew_thread_state();
    void give_back_mechanism_blocks();
    // Runs f with this context's state on this thread: as it is when in use
    // here, else put in use for the call.
    template <class F>
    void with_own_state(F f);
    bool in_use_here() const { return owner_.load() == std::this_thread::get_id(); }

    units::UnitState io;
    MvState mv;
    EqState eq;
    VqState vq;
    MixState mix;
    bool for_mechanism_ = false;
    MvBlocks mechanism_blocks_{};
    // The thread the context is in use on; none while it is not.
    std::atomic<std::thread::id> owner_{};
};

// Makes a context this thread's state for the guard's lifetime; the one
// before comes back on exit. A context is in use on one thread at a time:
// putting it in use again, here or on another thread, is std::logic_error.
class UseContext {
public:
    explicit UseContext(Context& c);
    ~UseContext();
    UseContext(const UseContext&) = delete;
    UseContext& operator=(const UseContext&) = delete;

private:
    Context& c_;
};

}  // namespace mx
