#pragma once

// The exit codes of the watching (/FileRep and the stops before it). The one-shot verbs keep
// their own (one_shot_verbs.h).
//
// 0: --help and --version; the silent ends of a renamed copy of the program or of an overlong
//    path, as the original ended; a watch run that a service manager stopped (so that
//    `systemctl stop` ends as a success).
inline constexpr int kExitSuccess = 0;
// 1: the end of a watch run (Running=0, a stop from a terminal, a thread that could not go on).
inline constexpr int kExitAfterWatching = 1;
// 2: a wrong argument: none, more than one, NULL, or an unknown verb.
inline constexpr int kExitWrongArgument = 2;
// 3: every other stop before the watching: a configuration that cannot be watched, a
//    configuration file that is no regular file, the install held by another Monitor or its lock
//    failing, the executable's path not found, the framework failing to start.
inline constexpr int kExitCannotWatch = 3;
