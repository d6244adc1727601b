#pragma once
// The heal report: where the content-aware heal took the donor patch for
// each point it healed. The preview that wants it installs one on its own
// thread for the length of one applyAdjustments call (HealInformeScope); the
// heal step appends to healInformeActual() when there is one. Being per
// thread, concurrent previews never see each other's reports.
#include <vector>

namespace orv::adjust {

struct HealDonante {
    int indice = 0;   // the point's index in the edit's list of heal points
    double dx = 0;    // donor offset from the point, fraction of the width
    double dy = 0;    // donor offset from the point, fraction of the height
};

struct HealInforme {
    std::vector<HealDonante> donantes;
};

// The report installed on the calling thread, or null.
HealInforme* healInformeActual();

// Installs `informe` on the calling thread until the scope ends, restoring
// whatever was installed before (scopes nest).
class HealInformeScope {
public:
    explicit HealInformeScope(HealInforme& informe);
    ~HealInformeScope();
    HealInformeScope(const HealInformeScope&) = delete;
    HealInformeScope& operator=(const HealInformeScope&) = delete;

private:
    HealInforme* previous_;
};

}  // namespace orv::adjust
