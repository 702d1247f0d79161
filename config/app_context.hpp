// The application's compiled-in context: configuration, package information, packaged
// page, grants and window icon. Nothing is read from disk to build it.
#pragma once

#include "shell/core/app_context.hpp"

namespace quorvanta {

inline constexpr const char* kProductName = "Quorvanta";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "dev.quorvanta.desktop";
inline constexpr const char* kDevUrl = "http://127.0.0.1:1420/";

// Builds the context. Throws only if a compiled-in constant fails to parse, which `run`
// treats as a start-up failure.
shell::AppContext build_app_context();

// The window shell's permission manifests and the resolved grants for the window "main".
std::map<std::string, shell::PermissionManifest> permission_manifests();
shell::ResolvedGrants resolved_grants();

}  // namespace quorvanta
