// The utilities program's functions: each is a plain function over an open
// catalog that returns a report, called by both the command line and the
// screen of the utilities program, and by tests.
#pragma once
