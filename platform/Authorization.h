// The Security framework's authorization services, as far as the program
// uses them: one authorization per reference, and a tool started with that
// authorization, talking to the caller over one pipe.
//
// The simulated Mac decides each request for rights from the fact
// ROOT/.machine/authorization, one answer per line: the first line answers
// the next request and is used up, the last one answers every later request;
// no file means "granted". An answer is "granted", "cancelled" (-60006),
// "denied" (-60005), "cannot-start" (rights granted, the tool fails to
// execute: -60031) or any status as a number. ROOT/.machine/
// authorization-create answers AuthorizationCreate the same way. Once a
// reference holds the rights, its later starts ask nobody. Every call is
// recorded in ROOT/.machine/calls.log ("AuthorizationExecuteWithPrivileges",
// the tool and each argument, a tab before each). A granted tool runs with
// the program's own rights, QUORRALIS_SIM_PRIVILEGED=1 in its environment
// telling the stand-in tools to act as root: nothing gains administrator
// rights here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

using OSStatus = std::int32_t;
using AuthorizationFlags = std::uint32_t;
struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;
struct AuthorizationRights;
struct AuthorizationEnvironment;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationInvalidTag = -60003;
inline constexpr OSStatus errAuthorizationInvalidPointer = -60004;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationExternalizeNotAllowed = -60009;
inline constexpr OSStatus errAuthorizationInternalizeNotAllowed = -60010;
inline constexpr OSStatus errAuthorizationInvalidFlags = -60011;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;
inline constexpr OSStatus errAuthorizationToolEnvironmentError = -60032;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 8;

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);

// Starts the tool at its full path with the NULL-terminated argument vector,
// no shell involved; its standard input, output and error are the returned
// stream. The user is asked for an administrator's credentials unless this
// reference already holds the rights.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

namespace PrivilegedPipe {

// A tool that has not exited yet: its status is still to come.
inline constexpr int kStillRunning = -2;

// The process id of the tool behind a stream that
// AuthorizationExecuteWithPrivileges returned; -1 when there is none.
int ToolOf(FILE* pipe);

// Closes such a stream. Without `stopTool` nothing waits: a tool whose
// output has ended is left to exit in its own time and is collected later
// with Reap. With `stopTool` a tool still running is stopped and reaped.
// The tool's exit status; kStillRunning when it has not exited yet; -1 when
// unknown.
int Close(FILE* pipe, bool stopTool = false);

// Collects a tool whose stream was closed. Without `stopTool` it never
// waits: the exit status once the tool has exited (the tool is reaped),
// kStillRunning while it runs. With `stopTool` a tool still running is
// stopped and reaped. -1 for a tool this layer does not know (any more).
int Reap(int tool, bool stopTool = false);

// Writes all of `size` bytes to the tool straight to the descriptor (no
// stream buffer, so reads and writes never share one), waiting at most
// `timeoutMs` for a full pipe to drain. The count written; a tool that has
// gone never raises SIGPIPE.
std::size_t Write(FILE* pipe, const char* data, std::size_t size, int timeoutMs = 5000);

// The number of tools started through this layer that have not been
// reaped yet.
int RunningTools();

}  // namespace PrivilegedPipe
