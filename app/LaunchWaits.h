#pragma once
// Waits of the launch that are said in a small window, with a button to end
// the launch instead: the program's data folder on a network share that has
// stopped answering, and a copy of the program that holds the application's
// name on the session bus but can no longer answer (killed while a share held
// one of its reads: its process lingers until the share answers).
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/OwnFolderQuestion.h"

namespace orv::app {

// Asks whether the data folder answers; when it has not within
// kOwnFolderBound, a small window says so in the interface language with the
// folder's path (the same line goes to standard error and the diagnostic
// log), and stays until the folder answers. True once it has answered; false
// when the photographer closes the window. Without a display only the line
// is said, and the launch waits for the folder.
bool waitForDataFolder();

// The process that owns the application's name `appId` on the session bus
// when its main thread has ended (it was killed or crashed while another of
// its threads waits in a share): it will never answer an activation, nor a
// registration beside it. 0 when there is none. Asked before registering.
int silentPrimary(const char* appId);
// Says that copy `pid` holds the data folder and does not answer, in the
// interface language, in a small window and on standard error, until it lets
// go of the name. True once it has; false when the photographer closes the
// window. Without a display only the line is said, and the launch waits.
bool waitForSilentPrimary(const char* appId, int pid);

// The words of that copy, also used when it is found holding the instance
// lock rather than the bus name.
std::string silentCopyWords(int pid);

}  // namespace orv::app
