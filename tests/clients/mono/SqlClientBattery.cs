// tdslite through Mono's SqlClient (Debian's libmono-system-data4.0-cil), an independent TDS
// client: its everyday calls.  Prints one line per case and exits 1 when one fails.
//
//   mono SqlClientBattery.exe TDSLITE_BINARY
using System;
using System.Collections.Generic;
using System.Data;
using System.Data.SqlClient;
using System.Diagnostics;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;

class SqlClientBattery {
    const string InitSql =
        "CREATE TABLE person (id int NOT NULL PRIMARY KEY, name varchar(30) NULL,\n" +
        "  badge char(6) NULL, level smallint NULL, born datetime NULL)\n" +
        "INSERT INTO person VALUES (1, 'Anna', 'A1', 3, CONVERT(datetime, '29.02.2024', 104)),\n" +
        "  (2, NULL, NULL, NULL, NULL)\n" +
        "CREATE TABLE booking (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)\n" +
        "CREATE TABLE many (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)\n";
    static bool failed = false;

    static void Check(string name, bool ok, object detail) {
        Console.WriteLine((ok ? "ok - " : "not ok - ") + name + (ok ? "" : ": " + detail));
        failed |= !ok;
    }

    static List<object[]> Rows(SqlCommand command) {
        var all = new List<object[]>();
        using (var r = command.ExecuteReader()) {
            while (r.Read()) {
                var row = new object[r.FieldCount];
                r.GetValues(row);
                all.Add(row);
            }
        }
        return all;
    }

    static int Main(string[] args) {
        string dir = Path.Combine(Path.GetTempPath(), "tdslite-mono-" + Guid.NewGuid());
        Directory.CreateDirectory(dir);
        string init = Path.Combine(dir, "init.sql");
        File.WriteAllText(init, InitSql);
        var start = new ProcessStartInfo(args[0],
            "--port 0 --user zeit --password geheim --init " + init) {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
        };
        using (var server = Process.Start(start)) {
            try {
                var m = Regex.Match(server.StandardOutput.ReadLine() ?? "",
                                    @"tdslite listening on 127\.0\.0\.1:(\d+)");
                if (!m.Success) throw new Exception("tdslite did not start");
                Run("Data Source=127.0.0.1," + m.Groups[1].Value +
                    ";Initial Catalog=zeit;User ID=zeit;Password=geheim;Connect Timeout=15;" +
                    "Pooling=false");
            } finally {
                server.Kill();
                server.WaitForExit();
                Directory.Delete(dir, true);
            }
        }
        return failed ? 1 : 0;
    }

    static void Run(string connectionString) {
        using (var c = new SqlConnection(connectionString)) {
            c.Open();
            // Login and each type with NULL.
            var got = Rows(new SqlCommand("SELECT id, name, badge, level, born FROM person ORDER BY id", c));
            Check("login, each type with NULL",
                  got.Count == 2 && (string)got[0][1] == "Anna" && (string)got[0][2] == "A1    " &&
                  Convert.ToInt32(got[0][3]) == 3 && (DateTime)got[0][4] == new DateTime(2024, 2, 29) &&
                  got[1][1] == DBNull.Value && got[1][2] == DBNull.Value &&
                  got[1][3] == DBNull.Value && got[1][4] == DBNull.Value, got.Count);

            // Parameterised: each type, with a value and as NULL, bound as values.
            var values = new List<Tuple<SqlDbType, object>> {
                Tuple.Create(SqlDbType.Int, (object)7), Tuple.Create(SqlDbType.SmallInt, (object)(short)-3),
                Tuple.Create(SqlDbType.TinyInt, (object)(byte)200), Tuple.Create(SqlDbType.BigInt, (object)5L),
                Tuple.Create(SqlDbType.VarChar, (object)"it's"), Tuple.Create(SqlDbType.NVarChar, (object)"M\u00fcller"),
                Tuple.Create(SqlDbType.DateTime, (object)new DateTime(2024, 2, 29, 12, 30, 0)),
            };
            foreach (var v in values) {
                foreach (object given in new[] { v.Item2, DBNull.Value }) {
                    var command = new SqlCommand("SELECT @v", c);
                    command.Parameters.Add("@v", v.Item1, 30).Value = given;
                    object value = command.ExecuteScalar();
                    bool ok = given == DBNull.Value ? value == DBNull.Value
                              : v.Item2 is string || v.Item2 is DateTime ? value.Equals(v.Item2)
                              : Convert.ToInt64(value) == Convert.ToInt64(v.Item2);
                    Check("parameter " + v.Item1 + " " + given, ok, value);
                }
            }
            var injected = new SqlCommand("SELECT COUNT(*) FROM person WHERE name = @name", c);
            injected.Parameters.Add("@name", SqlDbType.VarChar, 30).Value = "x' OR 'a' = 'a";
            Check("a parameter is never part of the text", Convert.ToInt32(injected.ExecuteScalar()) == 0, "");

            // A prepared statement, run with two values.
            var prepared = new SqlCommand("SELECT name FROM person WHERE id = @id", c);
            prepared.Parameters.Add("@id", SqlDbType.Int);
            prepared.Prepare();
            prepared.Parameters["@id"].Value = 1;
            object first = prepared.ExecuteScalar();
            prepared.Parameters["@id"].Value = 2;
            object second = prepared.ExecuteScalar();
            Check("prepared statement", "Anna".Equals(first) && second == DBNull.Value, first + " " + second);

            // A transaction rolled back.
            using (var tx = c.BeginTransaction()) {
                new SqlCommand("INSERT INTO booking VALUES (1, 'kept back')", c, tx).ExecuteNonQuery();
                tx.Rollback();
            }
            Check("transaction rolled back",
                  Convert.ToInt32(new SqlCommand("SELECT COUNT(*) FROM booking", c).ExecuteScalar()) == 0, "");

            // Error 208, and the connection still serves.
            try {
                new SqlCommand("SELECT a FROM missing", c).ExecuteScalar();
                Check("error 208", false, "no error");
            } catch (SqlException e) {
                Check("error 208", e.Number == 208, e.Number);
            }
            Check("the connection still serves",
                  Convert.ToInt32(new SqlCommand("SELECT 3", c).ExecuteScalar()) == 3, "");

            // 5,000 rows.
            for (int from = 0; from < 5000; from += 500) {
                var sql = new StringBuilder("INSERT INTO many VALUES ");
                for (int i = from; i < from + 500; ++i)
                    sql.Append(i > from ? ", " : "").Append("(" + i + ", 'row " + i + "')");
                new SqlCommand(sql.ToString(), c).ExecuteNonQuery();
            }
            got = Rows(new SqlCommand("SELECT id, note FROM many ORDER BY id", c));
            Check("5,000 rows", got.Count == 5000 && (int)got[4999][0] == 4999 &&
                  (string)got[4999][1] == "row 4999", got.Count);
        }
    }
}
