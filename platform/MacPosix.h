// The C library's file and process calls for the group tools, by Mac path.
//
// Each call takes the Mac's own path, maps it into the simulated Mac
// (MacRoot) and calls the C library's function of the same name; without a
// simulated Mac they are the C library's calls. The walk `nftw` hands its
// callback the real paths of the items it visits, for the C library's own
// calls on them.
//
// `popen` runs a command line as `/bin/sh -c` would (a plain command starts
// its tool directly, ChildSpawn::StartShellLine) with the Mac's system
// folders and tools mapped (MacRoot::MapCommand) and the simulated Mac's
// tools first on PATH; standard input and error output are the caller's.
// The command runs to its end within popen, bounded like every child
// (ChildProcesses::DefaultTimeLimit in Shell.h): one that runs longer is
// ended with its whole process group, the time-out listener hears of it, the
// stream reads as empty and `pclose` gives a status of death by SIGKILL.
// Otherwise the stream reads what the command printed (its first 16 MiB)
// and `pclose` gives the shell's wait status: a tool ended by a signal
// counts as an exit with 128 + the signal, as under the shell.
//
// `SpawnDetached` starts a command line the same way, with its output
// dropped, as a child of no one: nothing waits for it and it leaves no
// zombie behind.
#pragma once

#include <cstdio>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace MacPosix {

std::string RealPath(const char* macPath);

FILE* fopen(const char* path, const char* mode);
int access(const char* path, int mode);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int mkdir(const char* path, mode_t mode);
int remove(const char* path);
int chmod(const char* path, mode_t mode);
int nftw(const char* path, int (*fn)(const char* realPath, const struct stat* st, int type, struct FTW* walk),
         int openDescriptors, int flags);

FILE* popen(const char* command, const char* mode);
int pclose(FILE* stream);
bool SpawnDetached(const char* command);

// For a tool without a log: each child ended by its time limit leaves the
// line "Ended a command that ran longer than N seconds: COMMAND" on
// standard error. Standard output stays the tool's own.
void ReportTimeOutsOnStandardError();

}  // namespace MacPosix
