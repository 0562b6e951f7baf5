// The record database's password kept from other eyes once the tool has read it: out of the
// arguments other local users can read (/proc/PID/cmdline, ps) and out of core dumps.
#pragma once

namespace isp::app {

// Overwrites, in place, every password of a PostgreSQL address among the arguments (the value
// of --record, as "--record ADDRESS" or "--record=ADDRESS") with '*'. When `postgres` (the
// record goes to a database, whose password libpq may also take from PGPASSWORD or
// ~/.pgpass) or a password was found, the process gives no core dump from then on. Call it
// once the arguments have been copied.
void HidePasswords(int argc, char** argv, bool postgres);

}  // namespace isp::app
