#pragma once
// The log switch. UI thread; blocking (reads, and may rewrite, the small flag
// file database/flag.json). Never fails: anything but "log_enable" 1 is off.

class Config {
public:
    // True only when the flag file holds "log_enable" as the number 1. A
    // missing file, a missing key or any other value (2, "1", a file that is
    // not a JSON object) is written back as 0, keeping the other keys (the
    // file's form: FileUtil::readLogSwitch). Read anew at every call.
    static bool logEnable();
};
