#pragma once
// All mutable state of the library for one line of work: the unit registry,
// the mechanism blocks, the interface and solver blocks with the solver's
// kept values and caches, and CIEQVQ's work arrays.
//
// Each thread has a state of its own, which the routines read directly (the
// blocks are thread-local, so EP[n] costs what it always did). A context is
// a complete state held apart; UseContext exchanges it with the thread's for
// the guard's lifetime, so while a context is in use its contents live on
// that thread and its members hold what the thread had before. A thread that
// installs nothing works on its own default state.
#include "eqlib/state.h"
#include "io/unit_state.h"
#include "mixture/state.h"
#include "mvlib/state.h"
#include "vqlib/state.h"

namespace mx {

class Context {
public:
    // A fresh context: files closed (after a flush), captures and folder
    // dropped, every block, kept value and cache back to its start. In use
    // or not, it is this context that is reset.
    void reset();

    // The folder its relative file names are taken from ("" = the working directory).
    void set_folder(const std::string& folder);

private:
    friend class UseContext;
    void swap_with_thread();
    void reset_thread_state();

    units::UnitState io;
    MvState mv;
    EqState eq;
    VqState vq;
    MixState mix;
    bool in_use = false;
};

// Makes a context this thread's state for the guard's lifetime; the one
// before comes back on exit. A context is in use on one thread at a time.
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
