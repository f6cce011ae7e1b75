#pragma once
// The host's project desk: the project open in the session (at most one),
// with its name and active revision.
#include "hostsim_api.h"

#include <string>

class HOST_API PROJ_PROJECT {
public:
    // The open project, or null when none is open.
    static PROJ_PROJECT* get_current_project();
    // Control calls of the host (and tests): open a project (replacing the
    // open one) with no active revision; close it.
    static PROJ_PROJECT* open_project(const std::string& name);
    static void close_project();

    const std::string& get_name() const { return m_name; }
    // The active revision, or null when none is set.
    const std::string* get_active_revision() const { return m_has_revision ? &m_revision : nullptr; }
    void set_active_revision(const std::string& revision);
    void clear_active_revision();

private:
    explicit PROJ_PROJECT(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
    std::string m_revision;
    bool m_has_revision = false;
};
