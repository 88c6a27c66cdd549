#include "mixture/context.h"

#include <stdexcept>

#include "io/units.h"

namespace mx {

void Context::swap_with_thread() {
    units::swap_with_thread(io);
    mx::swap_with_thread(mv);
    mx::swap_with_thread(eq);
    mx::swap_with_thread(vq);
    mx::swap_with_thread(mix);
}

// Every layer's state on this thread replaced by a fresh one.
void Context::reset_thread_state() {
    units::reset();
    units::UnitState io0;
    units::swap_with_thread(io0);
    MvState mv0;
    mx::swap_with_thread(mv0);
    EqState eq0;
    mx::swap_with_thread(eq0);
    VqState vq0;
    mx::swap_with_thread(vq0);
    clear_thread_state();  // without giving back its large arrays
}

void Context::reset() {
    if (in_use) {
        reset_thread_state();
        return;
    }
    UseContext use(*this);
    reset_thread_state();
}

void Context::set_folder(const std::string& folder) {
    if (in_use) {
        units::set_folder(folder);
        return;
    }
    UseContext use(*this);
    units::set_folder(folder);
}

UseContext::UseContext(Context& c) : c_(c) {
    if (c_.in_use) throw std::logic_error("context already in use");
    c_.swap_with_thread();
    c_.in_use = true;
}

UseContext::~UseContext() {
    c_.swap_with_thread();
    c_.in_use = false;
}

}  // namespace mx
