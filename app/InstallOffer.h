#pragma once
// Run from a bundle on removable media, the program does not start: it
// brings a running copy forward, starts an installed copy that is as new or
// newer, or offers to copy itself into ~/.local/opt with a menu entry, and
// quits in every case. Called from main() before the application id is
// registered (a copy it starts would otherwise hand over to it), and before
// the catalog is touched.
namespace orv::app {

// True when the offer handled this launch and the process must end now.
bool runInstallOffer();

}  // namespace orv::app
