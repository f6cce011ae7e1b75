#pragma once
// What the file layer's units share, here and in host/outputset: the parts
// of a full path, the system's text for an error, and the run gate under
// which files and folders are made. Not part of the host's interface.
#include "pathworks/pathworks.h"

#include <mutex>
#include <string>

namespace fio_detail {

// The folder part of a full path ("/" for a file at the root).
std::string folder_of(const std::string& full);
// The last part of a path.
std::string name_of(const std::string& full);
// `folder` + "/" + `name` ("/name" at the root).
std::string joined(const std::string& folder, const std::string& name);
// The system's text for an errno value.
std::string errno_text(int error);

// The run gate: files and folders are made under its lock while no stop
// runs; a stop (host/outputset: stop_temporaries) closes it under the same
// lock, so it finds every file and folder made before it, and none is made
// after it.
struct RUN_GATE {
    std::mutex mutex;
    bool closed = false;  // the process is stopping: nothing new is made
};
RUN_GATE& run_gate();
// Whether the process is stopping (the gate is closed).
bool stopping();
// The gate's lock while no stop runs; once the process is stopping, the
// calling thread waits for its end.
std::unique_lock<std::mutex> while_running();

}  // namespace fio_detail
