// The database access layer: connections (TDatabase), queries (TQuery), their parameters
// (TParams, TParam), fields (TField), data types (TFieldType) and scoped transactions
// (TTransaction), over the embedded SQLite engine or a PostgreSQL server. Text is Latin-1 inside
// the program and UTF-8 in the engines.
//
// Accessors: a property Foo is read with Foo() and written with SetFoo(v).
//   TDatabase db; db.SetAliasName("NORVALE"); db.SetDatabaseName("MYNORVA");
//   db.SetLoginPrompt(false); db.Params().push_back("password=..."); db.Open();
//   TQuery q; q.SetDatabaseName("MYNORVA"); q.SetSQL("DELETE FROM t WHERE k=:k");
//   q.Params()[0].SetAsInteger(7); q.ExecSQL();
//   q.SetSQL("SELECT k FROM t"); q.Open(); while (!q.Eof()) { q.Fields(0)->AsInteger(); q.Next(); }
// Every failure raises norvale::Exception with a message text.
#pragma once

#include "db/Database.h"
#include "db/Field.h"
#include "db/FieldType.h"
#include "db/Params.h"
#include "db/Query.h"
#include "db/Transaction.h"
