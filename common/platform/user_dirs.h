#pragma once
// The user the program runs as: who owns what it makes, their name and their home folder.
//
// Contract: current_user() is the user whose rights the process has (and who owns the files it
// makes); real_user() the one who started it, the same but for a program installed to run with
// another user's rights. home_folder_of() answers from the system's user database, never from
// HOME, which a service may leave unset or pointing elsewhere.
//
// Linux reads the password database (getpwuid) and the process's user ids. Another system maps
// the same questions: on Windows a user is a SID (the id would index a table of the SIDs seen, or
// the owner checks compare SIDs directly), the superuser is the Administrators group or
// LocalSystem, and the home folder is the profile folder (GetUserProfileDirectory or
// SHGetKnownFolderPath(FOLDERID_Profile)); macOS has getpwuid as Linux does.
#include <string>

namespace qx::platform {

using UserId = unsigned;

UserId current_user();
UserId real_user();
// Whether `user` may do anything on this machine (root).
bool is_superuser(UserId user);
// The user's login name; the number as text when the database has none.
std::string user_name(UserId user);
// The user's home folder from the user database; empty when it names none.
std::string home_folder_of(UserId user);

}  // namespace qx::platform
