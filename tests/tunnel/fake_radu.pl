#!/usr/bin/perl
# Scripted stand-in for the tunnel tool, for tests. Perl, as it starts in a few milliseconds where
# python3 takes a good part of a second on a busy machine, and the tests start it hundreds of times.
#
# usage: fake_radu.pl [tool arguments...]
# Reads its steps from the file named by FAKE_RADU_STEPS, one per line:
#   out TEXT     print TEXT (\r, \n and \t escapes understood) and flush
#   flood N TEXT print TEXT N times, as fast as the pipe takes it
#   sleep S      wait S seconds
#   seen         wait until the log named by FAKE_RADU_LOG shows the last `out` read as one
#                chunk ("--- TEXT ---"), so that the next `out` is surely a read of its own
#   listen PORT  listen on 127.0.0.1:PORT; "listen forward" takes the port of
#                the -L argument, as plink does for its forward. While it sleeps or waits to be
#                ended it answers what comes there as the relay's proxy would (an HTTP error that
#                names the relay's port, the -P argument, in a Via header)
#   silent       from now on the relay answers nothing there (a relay gone silent)
#   read N       read N bytes from standard input and record them
#   peek S       wait up to S seconds for standard input and record what came (maybe nothing)
#   exit CODE    end with CODE
#   ignore SIG   ignore the signal SIG (TERM: the tool ends only when killed)
# After the last step it waits until it is ended. Its arguments, the text of the
# -pwfile file, its PUTTYDIR and every recorded read go to FAKE_RADU_RECORD as JSON lines.
use strict;
use warnings;
use Encode qw(decode);
use IO::Select;
use IO::Socket::INET;
use JSON::PP;
use Time::HiRes qw(sleep time);

my $json = JSON::PP->new->utf8->canonical;

sub text { return decode('UTF-8', $_[0]); }    # malformed bytes become U+FFFD

sub record {
    my (%item) = @_;
    open(my $f, '>>', $ENV{FAKE_RADU_RECORD}) or die "record: $!";
    print $f $json->encode(\%item), "\n";
    close($f);
}

sub slurp {
    my ($path) = @_;
    open(my $f, '<:raw', $path) or return undef;
    local $/;
    my $data = <$f>;
    close($f);
    return $data;
}

# A closed pipe ends the tool with status 1, as an unhandled write error would.
$SIG{PIPE} = 'IGNORE';
sub out {
    my ($data) = @_;
    (print STDOUT $data) && STDOUT->flush() or exit 1;
}

my @args = @ARGV;
my ($relay_port) = map { $args[$_ + 1] } grep { $args[$_] eq '-P' } 0 .. $#args - 1;
$relay_port //= '';
my $password;
for my $i (0 .. $#args - 1) {
    if ($args[$i] eq '-pwfile') {
        my $data = slurp($args[$i + 1]);
        $password = text($data) if defined $data;
        last;
    }
}
record(args => [map { text($_) } @args], password => $password,
       puttydir => defined $ENV{PUTTYDIR} ? text($ENV{PUTTYDIR}) : undef);

my @listeners;
my @clients;
my $silent = 0;
my $last_out = '';

# Sleeps for $_[0] seconds, answering the forward meanwhile as a relay's proxy does.
sub serve_for {
    my ($seconds) = @_;
    my $until = time() + $seconds;
    while ((my $left = $until - time()) > 0) {
        if (!@listeners) {
            sleep($left);
            last;
        }
        my @ready = IO::Select->new(@listeners, @clients)->can_read($left);
        for my $h (@ready) {
            if (grep { $_ == $h } @listeners) {
                my $c = $h->accept();
                push(@clients, $c) if $c;
                next;
            }
            my $data = '';
            if (!sysread($h, $data, 4096)) {
                @clients = grep { $_ != $h } @clients;
                close($h);
            } elsif (!$silent) {
                syswrite($h, "HTTP/1.0 400 Bad Request\r\nVia: relay-$relay_port\r\n\r\n");
            }
        }
    }
}
open(my $steps_file, '<:raw', $ENV{FAKE_RADU_STEPS}) or die "steps: $!";
my @steps = grep { /\S/ } map { s/\n\z//r } <$steps_file>;
close($steps_file);
binmode(STDOUT);
binmode(STDIN);

sub unescape {
    my ($s, $tabs) = @_;
    $s =~ s/\\r/\r/g;
    $s =~ s/\\n/\n/g;
    $s =~ s/\\t/\t/g if $tabs;
    return $s;
}

for my $step (@steps) {
    my ($verb, $rest) = split(/ /, $step, 2);
    $rest //= '';
    if ($verb eq 'out') {
        my $t = unescape($rest, 1);
        out($t);
        $last_out = $t;
    } elsif ($verb eq 'seen') {
        my $wanted = '--- ' . $last_out . ' ---';
        my $deadline = time() + 60;
        while (1) {
            my $log = slurp($ENV{FAKE_RADU_LOG}) // '';
            last if index($log, $wanted) >= 0;
            exit 9 if time() > $deadline;
            sleep(0.01);
        }
    } elsif ($verb eq 'flood') {
        my ($count, $t) = split(/ /, $rest, 2);
        out(unescape($t // '', 0) x $count);
    } elsif ($verb eq 'sleep') {
        serve_for($rest);
    } elsif ($verb eq 'silent') {
        $silent = 1;
    } elsif ($verb eq 'listen') {
        my $port = $rest;
        if ($rest eq 'forward') {
            my ($l) = grep { $args[$_] eq '-L' } 0 .. $#args;
            $port = (split(/:/, $args[$l + 1]))[1];
        }
        my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port, Listen => 128,
                                      ReuseAddr => 1, Proto => 'tcp');
        if (!$s) {
            print STDERR "listen $port: $@\n";
            exit 1;
        }
        push(@listeners, $s);
    } elsif ($verb eq 'read') {
        my $data = '';
        sysread(STDIN, $data, $rest);
        record(read => text($data));
    } elsif ($verb eq 'peek') {
        my $data = '';
        sysread(STDIN, $data, 64) if IO::Select->new(\*STDIN)->can_read($rest);
        record(read => text($data));
    } elsif ($verb eq 'ignore') {
        $SIG{$rest} = 'IGNORE';
    } elsif ($verb eq 'exit') {
        exit($rest);
    }
}
serve_for(60) while 1;
