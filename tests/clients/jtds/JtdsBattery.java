// tdslite through jTDS (Debian's libjtds-java), an independent TDS client: its everyday calls
// at TDS 7.1, the newest it speaks, with and without server cursors.  Prints one line per case
// and exits 1 when one fails.
//
//   java -cp jtds.jar JtdsBattery.java TDSLITE_BINARY
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Timestamp;
import java.sql.Types;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public class JtdsBattery {
    static final String INIT_SQL = String.join("\n",
        "CREATE TABLE person (id int NOT NULL PRIMARY KEY, name varchar(30) NULL,",
        "  badge char(6) NULL, level smallint NULL, born datetime NULL)",
        "INSERT INTO person VALUES (1, 'Anna', 'A1', 3, CONVERT(datetime, '29.02.2024', 104)),",
        "  (2, NULL, NULL, NULL, NULL)",
        "CREATE TABLE booking (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)",
        "CREATE TABLE many (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)", "");
    static boolean failed = false;

    static void check(String name, boolean ok, Object detail) {
        System.out.println((ok ? "ok - " : "not ok - ") + name + (ok ? "" : ": " + detail));
        failed |= !ok;
    }

    static List<List<Object>> rows(ResultSet r) throws SQLException {
        List<List<Object>> all = new ArrayList<>();
        int n = r.getMetaData().getColumnCount();
        while (r.next()) {
            List<Object> row = new ArrayList<>();
            for (int i = 1; i <= n; ++i) row.add(r.getObject(i));
            all.add(row);
        }
        return all;
    }

    public static void main(String[] args) throws Exception {
        Path dir = Files.createTempDirectory("tdslite-jtds");
        Path init = dir.resolve("init.sql");
        Files.writeString(init, INIT_SQL);
        Process server = new ProcessBuilder(args[0], "--port", "0", "--user", "zeit", "--password",
                                            "geheim", "--init", init.toString())
                             .redirectError(ProcessBuilder.Redirect.DISCARD)
                             .start();
        try {
            String line =
                new BufferedReader(new InputStreamReader(server.getInputStream())).readLine();
            Matcher m = Pattern.compile("tdslite listening on 127\\.0\\.0\\.1:(\\d+)")
                            .matcher(Objects.toString(line, ""));
            if (!m.find()) throw new IllegalStateException("tdslite did not start: " + line);
            run("jdbc:jtds:sqlserver://127.0.0.1:" + m.group(1) +
                "/zeit;user=zeit;password=geheim;loginTimeout=15;socketTimeout=60");
        } finally {
            server.destroy();
            server.waitFor();
            Files.deleteIfExists(init);
            Files.deleteIfExists(dir);
        }
        System.exit(failed ? 1 : 0);
    }

    static void run(String url) throws Exception {
        Class.forName("net.sourceforge.jtds.jdbc.Driver");
        try (Connection c = DriverManager.getConnection(url)) {
            // Login (jTDS asks @@MAX_PRECISION and sets its options first) and each type with NULL.
            try (Statement s = c.createStatement();
                 ResultSet r = s.executeQuery("SELECT id, name, badge, level, born FROM person ORDER BY id")) {
                List<List<Object>> got = rows(r);
                check("login, each type with NULL",
                      got.size() == 2 && got.get(0).get(1).equals("Anna") &&
                          got.get(0).get(2).equals("A1    ") &&
                          ((Number) got.get(0).get(3)).intValue() == 3 &&
                          got.get(0).get(4).equals(Timestamp.valueOf("2024-02-29 00:00:00")) &&
                          got.get(1).subList(1, 5).equals(java.util.Arrays.asList(null, null, null, null)),
                      got);
            }
            // Parameterised and prepared: the same statement run with several values.
            try (PreparedStatement p = c.prepareStatement("SELECT name FROM person WHERE id = ?")) {
                p.setInt(1, 1);
                List<List<Object>> first;
                try (ResultSet r = p.executeQuery()) { first = rows(r); }
                p.setInt(1, 2);
                List<List<Object>> second;
                try (ResultSet r = p.executeQuery()) { second = rows(r); }
                check("prepared statement", first.toString().equals("[[Anna]]") &&
                      second.toString().equals("[[null]]"), first + " " + second);
            }
            Object[][] values = {{7, Types.INTEGER}, {"it's", Types.VARCHAR},
                                 {Timestamp.valueOf("2024-02-29 12:30:00"), Types.TIMESTAMP},
                                 {null, Types.INTEGER}, {null, Types.VARCHAR}};
            for (Object[] v : values) {
                try (PreparedStatement p = c.prepareStatement("SELECT ?")) {
                    p.setObject(1, v[0], (Integer) v[1]);
                    try (ResultSet r = p.executeQuery()) {
                        List<List<Object>> got = rows(r);
                        Object value = got.size() == 1 ? got.get(0).get(0) : "no row";
                        check("parameter " + v[0], Objects.equals(
                            value instanceof Number ? ((Number) value).intValue() : value, v[0]), got);
                    }
                }
            }
            try (PreparedStatement p = c.prepareStatement("SELECT COUNT(*) FROM person WHERE name = ?")) {
                p.setString(1, "x' OR 'a' = 'a");
                try (ResultSet r = p.executeQuery()) {
                    check("a parameter is never part of the text", rows(r).toString().equals("[[0]]"), "");
                }
            }
            // A transaction rolled back.
            c.setAutoCommit(false);
            try (Statement s = c.createStatement()) {
                s.executeUpdate("INSERT INTO booking VALUES (1, 'kept back')");
            }
            c.rollback();
            c.setAutoCommit(true);
            try (Statement s = c.createStatement();
                 ResultSet r = s.executeQuery("SELECT COUNT(*) FROM booking")) {
                check("transaction rolled back", rows(r).toString().equals("[[0]]"), "");
            }
            // Error 208, and the connection still serves.
            try (Statement s = c.createStatement()) {
                s.executeQuery("SELECT a FROM missing");
                check("error 208", false, "no error");
            } catch (SQLException e) {
                check("error 208", e.getErrorCode() == 208, e);
            }
            try (Statement s = c.createStatement(); ResultSet r = s.executeQuery("SELECT 3")) {
                check("the connection still serves", rows(r).toString().equals("[[3]]"), "");
            }
            // 5,000 rows.
            try (Statement s = c.createStatement()) {
                for (int start = 0; start < 5000; start += 500) {
                    StringBuilder sql = new StringBuilder("INSERT INTO many VALUES ");
                    for (int i = start; i < start + 500; ++i)
                        sql.append(i > start ? ", " : "").append("(" + i + ", 'row " + i + "')");
                    s.executeUpdate(sql.toString());
                }
                try (ResultSet r = s.executeQuery("SELECT id, note FROM many ORDER BY id")) {
                    List<List<Object>> got = rows(r);
                    check("5,000 rows", got.size() == 5000 &&
                          got.get(4999).toString().equals("[4999, row 4999]"), got.size());
                }
            }
        }
        // Server cursors, as jTDS uses them when asked to: its login, a parameterised cursor and
        // the 5,000 rows fetched a hundred at a time.
        try (Connection c = DriverManager.getConnection(url + ";useCursors=true")) {
            try (PreparedStatement p = c.prepareStatement("SELECT name FROM person WHERE id = ?")) {
                p.setInt(1, 1);
                try (ResultSet r = p.executeQuery()) {
                    List<List<Object>> got = rows(r);
                    check("server cursor with a parameter", got.toString().equals("[[Anna]]"), got);
                }
            }
            try (Statement s = c.createStatement()) {
                s.setFetchSize(100);
                try (ResultSet r = s.executeQuery("SELECT id, note FROM many ORDER BY id")) {
                    List<List<Object>> got = rows(r);
                    check("server cursor over 5,000 rows", got.size() == 5000 &&
                          got.get(4999).toString().equals("[4999, row 4999]"), got.size());
                }
            }
        }
    }
}
