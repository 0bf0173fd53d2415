#pragma once

// Loopback addresses and ports that a test owns, so that two runs of the
// suite on one machine, or a test and some other program, never meet.
//
// The product dials fixed ports on some addresses (DVK 5000, update 5001 on
// each scanned or listed controller), so simulated controllers for those
// listen on an address of this process's own block: a 127.N.0.0/16 that no
// other test process holds (each holds its block until it exits) and on
// which nothing listened when it was claimed: an address of the block where
// the test starts nothing is one where nobody is there. Where a port can be
// chosen, a simulator listens on port 0 and the test reads the port back.
//
//     SimFleet fleet;
//     fleet.add(test_ip("33.1"), 1);   // 127.N.33.1, port 5000
//     const QString nobody = test_ip("33.9");

#include <QString>

// "127.N" followed by "." and the given rest: test_ip("33.2") is
// "127.N.33.2", test_ip("22") the prefix "127.N.22". N is claimed on the
// first call and stays the same for the whole process.
QString test_ip(const QString &rest);
