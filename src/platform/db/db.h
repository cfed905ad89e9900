// The dataset framework in one include: datasets, fields, field definitions, data sources and
// data links, variants, collections and date-time helpers.
#pragma once

#include "platform/db/collection.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/date_time.h"
#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"
#include "platform/db/field_type.h"
#include "platform/db/fields.h"
#include "platform/db/text_convert.h"
#include "platform/db/variant.h"
