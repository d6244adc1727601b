/*
 * Keeps a per-thread pointer to the active report; each scope saves the previous pointer and
 * restores it, so nested scopes unwind in order.
 */
#include "adjust/HealInforme.h"

namespace orv::adjust {

namespace {
thread_local HealInforme* tInforme = nullptr;
}

HealInforme* healInformeActual() { return tInforme; }

HealInformeScope::HealInformeScope(HealInforme& informe) : previous_(tInforme) { tInforme = &informe; }

HealInformeScope::~HealInformeScope() { tInforme = previous_; }

}  // namespace orv::adjust
