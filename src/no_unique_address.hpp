// The attribute that lets an empty member take no room. MSVC accepts the standard spelling and
// ignores it, for the sake of its ABI, and honours only its own.
#pragma once

#if defined(_MSC_VER)
#define PERSONLIST_NO_UNIQUE_ADDRESS [[msvc::no_unique_address]]
#else
#define PERSONLIST_NO_UNIQUE_ADDRESS [[no_unique_address]]
#endif
