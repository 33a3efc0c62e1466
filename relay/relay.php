<?php
// HTTP tunnel relay: carries a MySQL client's TCP stream through short HTTP
// requests. The query key "a" names the command:
//
//   c  ?a=c&s=<host>&p=<port>&id=<conn id>   start a relay: connect to MySQL (allow-listed
//                                            targets only) and serve it; never answered while it runs
//   t  ?a=t&s=..&p=..&id=<conn id>           "OK:" <relay id> "\n" <lease seconds> "\n"
//   w  POST ?a=w&port=<relay id>             body (at most 2097152 bytes) to MySQL; "OK:"
//   r  ?a=r&port=<relay id>                  "OK:" + bytes from MySQL; waits until there are some
//   s  ?a=s&port=<relay id>                  "OK:" once bytes wait, "NO:" after SELECT_WAIT seconds
//   l  ?a=l&port=<relay id>                  renew the lease; "OK:"
//   x  ?a=x&port=<relay id>                  end the relay; "OK:"
//
// Failures answer "ER:" + text. Every answer carries Content-Length.
//
// The "c" request's PHP process is the relay: it holds the MySQL connection
// and listens on a private local socket <socket_dir>/r<relay id>.sock. Every
// other request is served by a short PHP process that passes its command to
// that socket:
//
//   request  : command letter (1 byte) | payload length (4 bytes, big-endian) | payload
//   answer   : the HTTP answer's body, then the relay closes the local connection
//
// The relay exits on "x", when MySQL closes (after the client read what was
// left), or when no request came for the lease period.
declare(strict_types=1);

const MAX_WRITE = 2097152;        // largest "w" body
const MAX_READ_ANSWER = 4194304;  // largest "r" answer
const MAX_PENDING = 8388608;      // bytes from MySQL held before reading from it pauses
const SELECT_WAIT = 10;           // seconds an "s" waits for data
const LOCAL_TIMEOUT = 30;         // seconds for a local socket exchange
const CONNECTION_ID = '/^[0-9]{1,6}_[0-9]{1,6}$/';

function answer(string $body): never
{
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('Content-Length: ' . strlen($body));
    echo $body;
    exit;
}

function fail(string $text): never
{
    answer('ER:' . $text);
}

function load_config(): array
{
    $file = $_SERVER['VL_RELAY_CONFIG'] ?? (__DIR__ . '/relay-config.php');
    $config = require $file;
    if (!is_array($config) || !isset($config['allow'], $config['lease'], $config['socket_dir'])) {
        fail('The relay is not configured');
    }
    return $config;
}

// The private socket folder: ours, not a link, mode 0700.
function socket_dir(array $config): string
{
    $dir = $config['socket_dir'];
    if (!is_dir($dir) && !@mkdir($dir, 0700, true) && !is_dir($dir)) {
        fail('Cannot create the relay folder');
    }
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : getmyuid();
    if (is_link($dir) || fileowner($dir) !== $uid || (fileperms($dir) & 0077) !== 0) {
        fail('The relay folder is not private');
    }
    return $dir;
}

function relay_socket(string $dir, int $relayId): string
{
    return "unix://$dir/r$relayId.sock";
}

function claim_file(string $dir, string $connectionId): string
{
    return "$dir/c$connectionId";
}

function write_all($stream, string $data): bool
{
    for ($done = 0, $size = strlen($data); $done < $size; $done += $n) {
        $n = @fwrite($stream, substr($data, $done, 1048576));
        if ($n === false || $n === 0) {
            return false;
        }
    }
    return true;
}

function read_exact($stream, int $size): ?string
{
    $data = '';
    while (strlen($data) < $size) {
        $part = @fread($stream, $size - strlen($data));
        if ($part === false || $part === '') {
            return null;
        }
        $data .= $part;
    }
    return $data;
}

// ---- The short requests: pass the command to the relay's local socket.

function relay_id_of(string $dir, string $connectionId): int
{
    $id = @file_get_contents(claim_file($dir, $connectionId));
    return ($id !== false && ctype_digit($id)) ? (int)$id : 0;
}

function ask_relay(string $dir, int $relayId, string $command, string $payload, int $timeout): string
{
    $local = @stream_socket_client(relay_socket($dir, $relayId), $errno, $errstr, 5);
    if ($local === false) {
        fail('The relay has ended');
    }
    stream_set_timeout($local, $timeout);
    stream_set_chunk_size($local, 1048576);
    if (!write_all($local, $command . pack('N', strlen($payload)) . $payload)) {
        fail('The relay has ended');
    }
    $reply = stream_get_contents($local);
    fclose($local);
    if ($reply === false || strlen($reply) < 3) {
        fail('The relay has ended');
    }
    return $reply;
}

function serve_command(array $config, string $command): never
{
    $dir = socket_dir($config);
    $payload = '';
    $timeout = LOCAL_TIMEOUT;
    if ($command === 't') {
        $connectionId = (string)($_GET['id'] ?? '');
        if (!preg_match(CONNECTION_ID, $connectionId)) {
            fail('Invalid connection id');
        }
        $relayId = relay_id_of($dir, $connectionId);
        if ($relayId === 0) {
            fail('No relay for this connection');
        }
    } else {
        $port = (string)($_GET['port'] ?? '');
        if (!ctype_digit($port) || strlen($port) > 10 || (int)$port < 1 || (int)$port > 2147483647) {
            fail('Invalid relay id');
        }
        $relayId = (int)$port;
    }
    if ($command === 'w') {
        $payload = file_get_contents('php://input', false, null, 0, MAX_WRITE + 1);
        $announced = (int)($_SERVER['CONTENT_LENGTH'] ?? -1);
        if ($payload === false || strlen($payload) > MAX_WRITE || strlen($payload) !== $announced) {
            fail('Invalid write request');
        }
    }
    if ($command === 'r' || $command === 's') {
        set_time_limit(0);  // "r" waits for MySQL as long as the query runs
        $timeout = 86400;
    }
    answer(ask_relay($dir, $relayId, $command, $payload, $timeout));
}

// ---- The relay itself (the "c" request's process).

function allowed(array $config, string $host, int $port): bool
{
    return in_array(strtolower($host) . ':' . $port, array_map('strtolower', $config['allow']), true);
}

function relay_alive(string $dir, int $relayId): bool
{
    if ($relayId === 0) {
        return false;
    }
    $probe = @stream_socket_client(relay_socket($dir, $relayId), $errno, $errstr, 2);
    if ($probe === false) {
        return false;
    }
    fclose($probe);
    return true;
}

// Claims the connection id; a live relay keeps its id.
function claim($dir, string $connectionId)
{
    $file = claim_file($dir, $connectionId);
    $handle = @fopen($file, 'x');
    if ($handle === false) {
        if (relay_alive($dir, relay_id_of($dir, $connectionId))) {
            fail('Connection id is in use');
        }
        @unlink($file);
        $handle = @fopen($file, 'x');
        if ($handle === false) {
            fail('Connection id is in use');
        }
    }
    return $handle;
}

function start_relay(array $config): never
{
    $host = (string)($_GET['s'] ?? '');
    $port = (int)($_GET['p'] ?? 0);
    $connectionId = (string)($_GET['id'] ?? '');
    if (!preg_match(CONNECTION_ID, $connectionId)) {
        fail('Invalid connection id');
    }
    if (!allowed($config, $host, $port)) {
        fail("The relay does not connect to '$host:$port'");
    }
    $dir = socket_dir($config);
    $claim = claim($dir, $connectionId);
    $claimFile = claim_file($dir, $connectionId);
    $mysql = @stream_socket_client("tcp://$host:$port", $errno, $errstr, (float)($config['connect_timeout'] ?? 10));
    if ($mysql === false) {
        fclose($claim);
        @unlink($claimFile);
        fail("Cannot connect to MySQL server on '$host:$port' ($errstr)");
    }
    do {
        $relayId = random_int(1, 2147483647);
        $server = @stream_socket_server(relay_socket($dir, $relayId), $errno, $errstr);
    } while ($server === false && file_exists("$dir/r$relayId.sock"));
    if ($server === false) {
        fclose($claim);
        @unlink($claimFile);
        fail('Cannot open the relay socket');
    }
    chmod("$dir/r$relayId.sock", 0600);
    fwrite($claim, (string)$relayId);
    fclose($claim);
    // The client gives up on this request once the relay answers "t"; the
    // relay lives on.
    ignore_user_abort(true);
    set_time_limit(0);
    try {
        (new Relay($mysql, $server, $relayId, (int)$config['lease']))->run();
    } finally {
        @unlink("$dir/r$relayId.sock");
        if (relay_id_of($dir, $connectionId) === $relayId) {
            @unlink($claimFile);
        }
    }
    answer('OK:');
}

// One relay's state. Invariants: $pending holds bytes read from MySQL and not
// yet answered to an "r"; $waiters are local connections of "r"/"s" requests
// that wait for data.
final class Relay
{
    private string $pending = '';
    private bool $mysqlOpen = true;
    private bool $quit = false;
    private array $waiters = [];
    private int $lastRequest;

    public function __construct(private $mysql, private $server, private int $relayId, private int $lease)
    {
        stream_set_chunk_size($this->mysql, 1048576);
        $this->lastRequest = time();
    }

    public function run(): void
    {
        while (!$this->quit) {
            $read = [$this->server];
            if ($this->mysqlOpen && strlen($this->pending) < MAX_PENDING) {
                $read[] = $this->mysql;
            }
            $write = $except = null;
            if (@stream_select($read, $write, $except, 1) === false) {
                break;
            }
            foreach ($read as $stream) {
                if ($stream === $this->mysql) {
                    $this->readMysql();
                } else {
                    $this->accept();
                }
            }
            $this->answerWaiters();
            if (!$this->mysqlOpen && $this->pending === '' && $this->waiters === []) {
                break;  // MySQL closed and the client saw it
            }
            if (time() - $this->lastRequest > $this->lease) {
                break;
            }
        }
        foreach ($this->waiters as [$local]) {
            $this->reply($local, 'ER:The relay has ended');
        }
        @fclose($this->mysql);
    }

    // Reads what MySQL has ready, up to one read answer's worth: fewer,
    // larger answers while a result streams.
    private function readMysql(): void
    {
        do {
            $data = @fread($this->mysql, 1048576);
            if ($data === false || ($data === '' && feof($this->mysql))) {
                $this->mysqlOpen = false;
                return;
            }
            $this->pending .= $data;
            $ready = [$this->mysql];
            $write = $except = null;
        } while (strlen($this->pending) < MAX_READ_ANSWER && @stream_select($ready, $write, $except, 0, 0) > 0);
    }

    private function accept(): void
    {
        $local = @stream_socket_accept($this->server, 1);
        if ($local === false) {
            return;
        }
        stream_set_timeout($local, LOCAL_TIMEOUT);
        $head = read_exact($local, 5);
        if ($head === null) {
            fclose($local);
            return;
        }
        $command = $head[0];
        $size = unpack('N', substr($head, 1))[1];
        $payload = $size <= MAX_WRITE ? read_exact($local, $size) : null;
        if ($payload === null) {
            $this->reply($local, 'ER:Invalid relay request');
            return;
        }
        $this->lastRequest = time();
        $this->serve($local, $command, $payload);
    }

    private function serve($local, string $command, string $payload): void
    {
        switch ($command) {
            case 'w':
                $this->reply($local, $this->mysqlOpen && write_all($this->mysql, $payload)
                    ? 'OK:' : 'ER:Lost connection to MySQL server');
                break;
            case 'r':
            case 's':
                $this->waiters[] = [$local, $command, time() + SELECT_WAIT];
                break;
            case 'l':
                $this->reply($local, 'OK:');
                break;
            case 'x':
                $this->reply($local, 'OK:');
                $this->quit = true;
                break;
            case 't':
                $this->reply($local, "OK:{$this->relayId}\n{$this->lease}\n");
                break;
            default:
                $this->reply($local, 'ER:Unknown command');
        }
    }

    private function answerWaiters(): void
    {
        $now = time();
        foreach ($this->waiters as $key => [$local, $command, $deadline]) {
            $ready = $this->pending !== '' || !$this->mysqlOpen;
            if ($command === 'r' && $ready) {
                if ($this->pending === '') {
                    $this->reply($local, 'ER:MySQL closed the connection');
                } else {
                    $this->reply($local, 'OK:' . substr($this->pending, 0, MAX_READ_ANSWER));
                    $this->pending = (string)substr($this->pending, MAX_READ_ANSWER);
                }
            } elseif ($command === 's' && ($ready || $now >= $deadline)) {
                $this->reply($local, $ready ? 'OK:' : 'NO:');
            } else {
                continue;
            }
            unset($this->waiters[$key]);
        }
    }

    private function reply($local, string $body): void
    {
        write_all($local, $body);
        @fclose($local);
    }
}

$config = load_config();
$command = (string)($_GET['a'] ?? '');
match ($command) {
    'c' => start_relay($config),
    't', 'w', 'r', 's', 'l', 'x' => serve_command($config, $command),
    default => fail('Unknown command'),
};
