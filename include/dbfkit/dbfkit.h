// dbfkit in one include for a program that embeds it: the dataset TDbf (a dBase table as a
// navigable dataset) with its index definitions, the dataset framework's fields and data
// sources, the table file TDbfFile, and EDbfError, the base of every error the engine raises.
//
// The headers named here are the public set: the build installs them and the engine headers
// they include, and nothing else, under <prefix>/include/dbfkit/.
#pragma once

#include <dbfkit/dataset/dbf.h>
#include <dbfkit/dataset/dbf_indexdefs.h>
#include <dbfkit/platform/db/data_source.h>
#include <dbfkit/platform/db/fields.h>
#include <dbfkit/tablefile/dbf_errors.h>
#include <dbfkit/tablefile/dbf_file.h>
#include <dbfkit/version.h>
